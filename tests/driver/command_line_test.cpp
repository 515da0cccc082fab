#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "image/component_kinds.h"
#include "platform/byte_order.h"
#include "platform/host.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// Expected at the head of standard output and compared byte for byte, double blank included. The
// merged-stream test spells the same text again as a regular expression, so the two have to change
// together.
const std::string banner = "QUILX V2.07  BIOS image component tool\n";

// The /isa line has no newline of its own: it is exactly 80 characters long, so as_on_console
// supplies the break. A newline added here would come on top of that one and leave an empty line
// in the expected text.
std::string usage_text(const std::string& program)
{
    return "Syntax:\n"
           "     " +
           program +
           " InputFile [/other] [8000:0] [RomFile|Release|Extract]\n"
           "     " +
           program +
           " InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n"
           "          InputFile   : System BIOS to be added with Option ROMs\n"
           "          /D          : For display all combined ROMs informations in BIOS\n"
           "          /epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n"
           "          /logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n"
           "          /oem0-7     : Add special OEM ROM to System BIOS\n"
           "          /err        : Return error code after executed\n"
           "          /btvga      : Add VGA ROM to Boot Rom Block Area.\n"
           "          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])"
           "          /vga, /logo, /pci, /kwtflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n"
           "          /hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group\n\n"
           "          RomFile   : File name of option ROM to add-in\n"
           "          Release   : Release option ROM in current system BIOS\n"
           "          Extract   : Extract option ROM to File in current system BIOS\n"
           "                      <<< Examples >>>\n"
           "            " +
           program + " rv5kxq17.bin /D\n";
}

// What an 80-column console shows: a line break follows the 80th character of every line.
std::string as_on_console(const std::string& text)
{
    // The column counts the characters since the last break, whether that break came from the text
    // or was inserted here. A text line of exactly 80 characters that ends in a newline therefore
    // comes out with two breaks.
    std::string shown;
    int column = 0;
    for (char c : text) {
        shown.push_back(c);
        column = c == '\n' ? 0 : column + 1;
        if (column == 80) {
            shown.push_back('\n');
            column = 0;
        }
    }
    return shown;
}

struct CommandLine : ScratchDirectory {
    // The environment entries are "NAME=value" strings; without any, the image has to be named on
    // the line itself.
    ProgramResult run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {})
    {
        RunOptions options;
        options.working_directory = dir;
        options.environment = std::move(environment);
        return run_program(QUILX_BINARY, arguments, options);
    }
    void write_image(const std::string& name = "bios.bin") { write_file(path(name), image_bios_at_zero()); }
};

TEST_F(CommandLine, LinesThatDoNotFitPrintTheUsageText)
{
    write_image();
    // Too few arguments, one too many behind /d, or a switch with no image before it. The same
    // "bios.bin /vga" with /err in front is no usage case: line_cases expects it to report a
    // failed VGA add.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"/err"},
        {"bios.bin"},
        {"bios.bin", "vga.rom"},
        {"bios.bin", "/vga"},
        {"bios.bin", "/btvga"},
        {"bios.bin", "/d", "more"},
        {"/vga"},
    };
    for (const auto& line : lines) {
        // back() on an empty vector is undefined, so the line without arguments gets a label of
        // its own.
        SCOPED_TRACE(line.empty() ? std::string("(none)") : line.back());
        RunOptions options;
        options.working_directory = dir;
        options.program_path = QUILX_BINARY;
        ProgramResult result = run_program(QUILX_BINARY, line, options);
        std::string program = program_path_as_seen(QUILX_BINARY);
        // A path of up to 19 characters is shown whole. A longer one keeps its first character,
        // whatever that is, and its file part: "/home/build/bin/quilx" has 21 characters and
        // becomes "/:\...\quilx".
        std::string shown = program.size() <= 19
                                ? program
                                : std::string(1, program[0]) + ":\\...\\" + std::string(path_file_part(program));
        EXPECT_EQ(result.out, banner + as_on_console(usage_text(shown)));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
}

TEST_F(CommandLine, UsageNamesShortProgramPathsWholeAndLongOnesByTheirFilePart)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "wine gives a program the whole Windows path of its file as argv[0], never a short one";
    }
    // "./" + 17 characters is 19; "./" + 18 characters is 20.
    const std::string short_link = "q2345678901234567";
    const std::string long_link = "q23456789012345678";
    // Links let one binary run under names of a chosen length, so both sides of the 19-character
    // limit are tested wherever the build folder lies.
    ASSERT_EQ(symlink(QUILX_BINARY, path(short_link).c_str()), 0);
    ASSERT_EQ(symlink(QUILX_BINARY, path(long_link).c_str()), 0);
    RunOptions options;
    options.working_directory = dir;
    options.program_path = "./" + short_link;
    EXPECT_EQ(run_program(QUILX_BINARY, {}, options).out, banner + as_on_console(usage_text("./" + short_link)));
    options.program_path = "./" + long_link;
    EXPECT_EQ(run_program(QUILX_BINARY, {}, options).out, banner + as_on_console(usage_text(".:\\...\\" + long_link)));
}

TEST_F(CommandLine, EnvironmentNamesTheImage)
{
    // The environment value is "fromenv" without an extension, and the run still has to find this
    // file.
    write_image("fromenv.bin");
    // Entries shorter than seven characters are skipped; the key is found in any case.
    ProgramResult named = run({"/d"}, {"_last=", "_LaSt=fromenv"});
    EXPECT_NE(named.out.find("fromenv.bin BIOS component"), std::string::npos) << named.out;
    EXPECT_EQ(named.exit_status, 0);
}

// ---- Lines that end without a change: what they print, their status, and every image untouched ----

struct LineCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> line;
    std::string out;  // after the banner
    std::string err;
    int exit_status;
};

// The files a row may use are written by the test body; absent.bin and missing.bmp are
// deliberately not among them. A missing image gives status 1 only under /err, but an image that
// is too small gives 1 without it. Where /d follows a failed option, the expected output holds no
// listing, which shows that the run ended there.
const LineCase line_cases[] = {
    {"WithoutImageNameOrEnvironment", {"/d"}, "Not settype so unknow BIOS file name...", "", 0},
    {"MissingImageIsReportedWithStatusZero", {"absent.bin", "/d"}, "absent.bin file not found", "", 0},
    {"MissingImageWithErrGivesStatusOne", {"/err", "absent.bin", "/d"}, "absent.bin file not found", "", 1},
    {"ImageShorterThan128KiBIsRefused",
     {"small.bin", "/d"},
     "",
     "small.bin is too small for a BIOS image (126976 bytes, at least 131072 needed)\n",
     1},
    {"SwitchWithoutInputFailsAndErrReportsIt",
     {"/err", "bios.bin", "/vga"},
     "\n",
     "\n!!! Combine VGA have some error.\n",
     1},
    {"NcrWithoutInputIsAPciDriverThatFailed",
     {"/err", "bios.bin", "/ncr"},
     "\n",
     "\n!!! Combine PCI have some error.\n",
     1},
    {"MissingDefaultFileIsNamed", {"bios.bin", "/hpm"}, "", "Not found SMI.BIN file !!!\n", 0},
    {"UnopenableRomFileEndsTheRun",
     {"/err", "bios.bin", "/logo", "missing.bmp", "/d"},
     "\n",
     "Can't open missing.bmp file\n\n!!! Combine Logo have some error.\n",
     1},
    {"BootBlockVgaNeedsABankedBootBlock",
     {"/err", "bios.bin", "/btvga", "vga.rom", "/d"},
     "\n",
     "bios.bin has no boot-block VGA area: nothing is added\n!!! Combine  have some error.\n",
     1},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const LineCase& c, std::ostream* stream)
{
    *stream << c.name;
}

// The fixture already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class LineWithoutChange : public CommandLine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineWithoutChange, PrintsItsWordsAndLeavesEveryImage)
{
    const LineCase& c = GetParam();
    write_image();
    Bytes image = read_file(path("bios.bin"));
    // 0x1F000 is 126976 bytes, one 4 KiB step below the 131072 that the program asks for; the
    // message in the table quotes both numbers.
    Bytes small = blank_image(0x1F000);
    write_file(path("small.bin"), small);
    write_file(path("vga.rom"), make_option_rom(4));

    ProgramResult result = run(c.line);

    EXPECT_EQ(result.out, banner + c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.exit_status);
    // Both images are compared for every row, also the one its line does not name.
    EXPECT_EQ(read_file(path("bios.bin")), image);
    EXPECT_EQ(read_file(path("small.bin")), small);
}

// Names each instance after its row instead of its index, so adding a row in the middle does not
// rename the others.
std::string line_case_name(const ::testing::TestParamInfo<LineCase>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, LineWithoutChange, ::testing::ValuesIn(line_cases), line_case_name);

TEST_F(CommandLine, BadAddressesAndGroupNumbersEndTheRun)
{
    write_image();
    Bytes before = read_file(path("bios.bin"));
    struct Case {
        std::vector<std::string> line;
        std::string message;
        int status = 0;  // "/err" makes a bad address a failure of the run
    };
    const std::vector<Case> cases = {
        {{"bios.bin", "/other", "40G0:0", "x.rom", "/d"}, "Input parameter 40G0:0 error."},
        {{"bios.bin", "/d", "/other"}, ""},
        {{"/err", "bios.bin", "/other"}, "Input parameter /other error.", 1},
        {{"/err", "bios.bin", "/other", "40G0:0", "x.rom"}, "Input parameter 40G0:0 error.", 1},
        {{"bios.bin", "/group29", "x.rom", "/d"}, "Input parameter /group29 error."},
        {{"bios.bin", "/group-1", "x.rom", "/d"}, "Input parameter /group-1 error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProgramResult result = run(c.line);
        if (!c.message.empty()) {
            EXPECT_EQ(result.out, banner + c.message);
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(read_file(path("bios.bin")), before);
    }
}

TEST_F(CommandLine, MissingRomFileInALaterOptionKeepsEarlierChangesAndFixesTheChecksums)
{
    write_image();
    write_file(path("a.bin"), pattern_bytes(0x200, 1));
    write_file(path("b.bin"), pattern_bytes(0x200, 2));
    ProgramResult result = run({"bios.bin", "/oem0", "a.bin", "/logo", "missing.bmp", "/oem1", "b.bin"});
    // The run ends at the missing bitmap, so b.bin is not even announced. The ratio of 100.0% says
    // that a.bin was stored at its full 0x200 bytes, on which the span computed below relies.
    EXPECT_EQ(result.out, banner + "Adding a.bin  100.0%\n");
    EXPECT_EQ(result.err, "Can't open missing.bmp file\n\n");
    EXPECT_EQ(result.exit_status, 0);
    Bytes image = read_file(path("bios.bin"));
    EXPECT_EQ(read_le16(image.data() + 0x10000 + 17), 0x4012);   // the first add stays
    // 0x1E is 25 header bytes plus the five letters of "a.bin". The sum is 0x10221, and the byte
    // tested at offset 2 from there is where a further member would have the "-" of its method
    // name.
    const std::size_t after_first = 0x10000 + 0x1E + 3 + 0x200;  // the first member's span
    EXPECT_EQ(image[after_first + 2], 0xFF);                     // no third member behind it
    // The little-endian words of a finished image add up to zero modulo 0x10000. The early end of
    // the run must not skip this step, since the first add has already changed the bytes.
    unsigned words = 0;
    for (std::size_t i = 0; i < image.size(); i += 2) {
        words += read_le16(image.data() + i);
    }
    EXPECT_EQ(words & 0xFFFF, 0u);
}

TEST_F(CommandLine, ListingLeavesTheImageAsItWasAndLaterNonSwitchesEndTheRun)
{
    write_image();
    Bytes before = read_file(path("bios.bin"));
    ProgramResult listed = run({"/err", "bios.bin", "/d"});
    EXPECT_NE(listed.out.find("bios.bin BIOS component"), std::string::npos);
    // /err changes the status of a failed run only; a listing that succeeds still gives 0.
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_EQ(read_file(path("bios.bin")), before);
    // "vga" in a later option position is no switch: the run ends there, the add is not made.
    write_file(path("a.bin"), pattern_bytes(0x100, 1));
    ProgramResult ended = run({"bios.bin", "/vga", "release", "vga", "/oem0", "a.bin"});
    // A release that finds nothing does not end the run; the word without a slash behind it does.
    // The exact match shows that no "Adding" line for a.bin follows.
    EXPECT_EQ(ended.out, banner + "Can't found [VGA] ROM...\n");
    EXPECT_EQ(ended.err, "");
}

TEST_F(CommandLine, IsaAddressIsOptionalAndABadOneIsReportedButTheAddGoesOn)
{
    write_image();
    write_file(path("isa.rom"), make_option_rom(2, 1, 2, 3));
    write_file(path("oem.bin"), pattern_bytes(0x100, 2));
    // The switch behind the RomFile is no address: it is performed as the next option.
    ProgramResult next = run({"bios.bin", "/isa", "isa.rom", "/oem0", "oem.bin"});
    EXPECT_EQ(next.out, banner + "Adding isa.rom  100.0%\nAdding oem.bin  100.0%\n");
    write_file(path("isa2.rom"), make_option_rom(2, 3, 4, 5));
    ProgramResult bad = run({"bios.bin", "/isa", "isa2.rom", "C8X0:0", "/d"});
    EXPECT_EQ(bad.out.rfind(banner + "Input parameter C8X0:0 error.Adding isa2.rom  100.0%\n", 0), 0u) << bad.out;
    EXPECT_NE(bad.out.find("ISA ROM[A]"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("ISA ROM[1]"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.exit_status, 0);
    // With "/err" the bad address makes the status 1, though the add is made.
    write_file(path("isa3.rom"), make_option_rom(2, 5, 6, 7));
    ProgramResult reported = run({"/err", "bios.bin", "/isa", "isa3.rom", "C8X0:0"});
    EXPECT_EQ(reported.out, banner + "Input parameter C8X0:0 error.Adding isa3.rom  100.0%\n");
    EXPECT_EQ(reported.err, "");
    EXPECT_EQ(reported.exit_status, 1);
    EXPECT_EQ(chain_segments(path("bios.bin")).size(), 4u);
}

TEST_F(CommandLine, WithBothStreamsInOneFileEveryTextStandsWhereItWasSaid)
{
    write_image();
    // Long enough to bring at least one progress mark, which the pattern for a.bin demands; the
    // single byte of tiny.bin brings none.
    write_file(path("a.bin"), pattern_bytes(40000, 3));
    write_file(path("tiny.bin"), Bytes{'x'});
    write_file(path("v1.rom"), make_option_rom(2, 1, 2, 3));
    write_file(path("v2.rom"), make_option_rom(2, 4, 5, 6));
    RunOptions options;
    options.working_directory = dir;
    options.streams_merged = true;
    const std::string banner_pattern = R"(QUILX V2\.07  BIOS image component tool\n)";

    // The progress marks (console) fall between the name and the ratio (standard output); a
    // failure on the console follows the line said before it.
    ProgramResult added =
        run_program(QUILX_BINARY, {"/err", "bios.bin", "/oem0", "a.bin", "/vga", "tiny.bin"}, options);
    EXPECT_TRUE(std::regex_match(
        added.out,
        std::regex(banner_pattern + R"(Adding a\.bin \.+ \d+\.\d%\n)" + R"(Adding tiny\.bin  100\.0%\n)" +
                   R"(CAUTION: tiny\.bin file is not BIOS ROM\n)" + R"(\n!!! Combine VGA have some error\.\n)")))
        << added.out;
    EXPECT_EQ(added.err, "");

    // The question follows the list it asks about.
    write_image();
    // Only two ROMs are offered, so 9 is an invalid choice and the release fails.
    options.standard_input = "9\n";
    ProgramResult chosen =
        run_program(QUILX_BINARY, {"/err", "bios.bin", "/vga", "v1.rom", "/vga", "v2.rom", "/vga", "release"}, options);
    // The marks are optional here, so the pattern does not depend on how many a small ROM draws.
    // regex_match has to cover the whole output, so any text out of place fails it.
    EXPECT_TRUE(std::regex_match(
        chosen.out,
        std::regex(banner_pattern + R"(Adding v1\.rom \.* ?\d+\.\d%\n)" + R"(Adding v2\.rom \.* ?\d+\.\d%\n)" +
                   R"(VGA ROM - - - \[1\] : v1\.rom\n)" + R"(VGA ROM - - - \[2\] : v2\.rom\n)" +
                   R"(Enter a choice:\n!!! Combine VGA have some error\.\n)")))
        << chosen.out;
    EXPECT_EQ(chosen.exit_status, 1);
}

TEST(LookupOption, FindsEverySwitchInAnyCase)
{
    for (const ComponentKind& kind : component_kinds) {
        // A kind without a switch cannot be looked up: an empty argument has to give no_option, as
        // checked below.
        if (kind.option_switch.empty()) {
            continue;
        }
        std::string mixed(kind.option_switch);
        // Starts behind the slash and raises every second character, so "/vga" becomes "/VgA". The
        // cast matters because toupper is undefined for a negative char.
        for (std::size_t i = 1; i < mixed.size(); i += 2) {
            mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
        }
        // Comparing codes also catches two kinds that share one switch, since the lookup can
        // return only one of them.
        EXPECT_EQ(lookup_option(mixed).code, kind.code) << mixed;
    }
    // The whole word has to match, not just its beginning, and the slash is part of it.
    EXPECT_EQ(lookup_option("/vgax").code, no_option);
    EXPECT_EQ(lookup_option("vga").code, no_option);
    EXPECT_EQ(lookup_option("").code, no_option);
}

// The huge number tested last is 2^32 + 7, which would pass for group 7 if it were cut to 32 bits.
TEST(LookupOption, GroupSwitchCarriesItsNumber)
{
    struct Case {
        const char* argument;
        long number;
    };
    // The number is read as strtol would: leading blanks and a sign are accepted, text behind the
    // digits is ignored, and no digits give 0. The lookup hands on -4 unjudged; refusing a group
    // out of range is left to the run.
    const Case cases[] = {
        {"/group", 0},   {"/GROUP7", 7},   {"/Group28", 28}, {"/group  12x", 12},
        {"/group+3", 3}, {"/group-4", -4}, {"/groupabc", 0},
    };
    for (const Case& c : cases) {
        OptionLookup found = lookup_option(c.argument);
        EXPECT_EQ(found.code, option::group) << c.argument;
        EXPECT_EQ(found.group_number, c.number) << c.argument;
    }
    // A huge number stays outside the valid groups instead of wrapping into them.
    EXPECT_GT(lookup_option("/group 4294967303").group_number, 28);
}

TEST(ComponentKinds, TableTextsAndGroupAddresses)
{
    EXPECT_EQ(component_kinds[20].load_address_text, "400a:0");
    EXPECT_EQ(component_kinds[36].load_address_text, "407F:0");
    EXPECT_EQ(component_kind(11).display_name, "ACPI");
    EXPECT_EQ(component_kind(37).display_name, "");
    EXPECT_EQ(component_kind(50).display_name, "Flash ROM");
    // The group numbers 0 .. 28, each with the upper-case LoadAddress text of its segment.
    SegmentRange groups = component_kind(option::group).segments;
    ASSERT_EQ(range_size(groups), 29u);
    for (unsigned g = 0; g < range_size(groups); ++g) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "%04X:0", 0x4029 + g);
        EXPECT_EQ(slot_load_address_text(static_cast<std::uint16_t>(groups.first + g)), expected);
    }
}

}  // namespace
