// quilx-inspect as a user runs it: the command line, the image left as it was and only the
// files asked for written, --verify's status and lines, --extract, --text, and the logo round
// trip through the real quilx: BMP -> /logo -> --logo gives the same pixels and palette.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "support/hand_made_stream.h"
#include "support/bmp_fixtures.h"
#include "support/fixtures.h"
#include "support/json_reader.h"
#include "support/run_program.h"

namespace {

// Tests run both programs with the scratch folder as working directory, so a bare name on a
// command line, such as image.bin, and path("image.bin") mean the same file. A test first puts an
// image there, from sample_image() or built by hand and written with write_file(), then runs the
// program and compares status, output, console text and the files left behind.
struct InspectProgram : ScratchDirectory {
    ProgramResult inspect(const std::vector<std::string>& arguments)
    {
        // Running inside the folder lets the command lines use bare names, which the expected
        // messages below quote exactly as typed.
        RunOptions options;
        options.working_directory = dir;
        return run_program(QUILX_INSPECT_BINARY, arguments, options);
    }

    ProgramResult quilx(const std::vector<std::string>& arguments) { return run_quilx(dir, arguments); }

    // The 512 KiB sample image of quilx-sample, as image.bin.
    Bytes sample_image()
    {
        RunOptions options;
        options.working_directory = dir;
        // The image is read back from disk so that a test can keep these bytes, damage them, or
        // compare them after a run. Calling this again replaces image.bin.
        ProgramResult made = run_program(QUILX_SAMPLE_BINARY, {"image.bin"}, options);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return read_file(path("image.bin"));
    }

    // With the image as its one argument the program prints its facts as JSON. Output that does
    // not parse gives an empty optional, so a caller checks has_value() before looking anything
    // up.
    std::optional<JsonValue> facts(const std::string& image)
    {
        ProgramResult result = inspect({image});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return parse_json(result.out);
    }
};

// Takes a copy, so the caller's image keeps its old checksums. Tests that put members into a
// hand-made image pass it through here last, since any byte changed afterwards would make the sums
// wrong again. The layout has to be found first because the fix works from it.
Bytes with_fixed_checksums(Bytes image)
{
    ImageLayout layout;
    EXPECT_EQ(find_image_layout(image, layout), LayoutStatus::found);
    fix_image_checksums(image, layout);
    return image;
}

TEST_F(InspectProgram, ALineThatDoesNotFitPrintsTheUsageOnTheConsoleWithStatusTwo)
{
    // The image exists, so status 2 can come from the command line alone and not from a file that
    // cannot be opened.
    write_file(path("image.bin"), image_bios_at_zero());
    // Among the cases: an option without its value, an option after the image, a segment that is
    // no hexadecimal number, and "#" without a row. In "--logo 4000 image.bin" the last word is
    // taken as the output file, which leaves no image.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"image.bin", "other.bin"},
        {"--bogus", "image.bin"},
        {"--map"},
        {"image.bin", "--map"},
        {"--logo", "4000", "image.bin"},
        {"--logo", "logo", "out.bmp", "image.bin"},
        {"--extract", "#", "out.bin", "image.bin"},
        {"--extract", "4000:0", "out.bin", "image.bin"},
        {"--verify"},
        {"-", "image.bin"},
        {"--help", "image.bin"},
    };
    for (const auto& line : lines) {
        std::string shown;
        for (const std::string& word : line) {
            shown += word + " ";
        }
        SCOPED_TRACE(shown);
        ProgramResult result = inspect(line);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // rfind with start 0 can match at the first character alone, so this asks whether the text
        // begins with the usage.
        EXPECT_EQ(result.err.rfind("Usage: quilx-inspect ", 0), 0u) << result.err;
    }
    // Several of the lines name out.bmp or out.bin; neither may appear when the line is refused.
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"image.bin"});
}

TEST_F(InspectProgram, TheImageIsLeftAsItWasAndOnlyTheFilesAskedForAreWritten)
{
    Bytes image = sample_image();
    ProgramResult result =
        inspect({"--verify", "--map", "map.svg", "--extract", "#3", "oem.bin", "--text", "image.bin"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path("image.bin")), image);
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"image.bin", "map.svg", "oem.bin"}));

    // The line itself is well formed, so this refusal has status 1 and a message of its own, not
    // the usage with status 2.
    ProgramResult over_the_image = inspect({"--map", "image.bin", "image.bin"});
    EXPECT_EQ(over_the_image.exit_status, 1);
    EXPECT_EQ(over_the_image.err, "quilx-inspect: image.bin: is the image; it is never written\n");
    EXPECT_EQ(read_file(path("image.bin")), image);
}

// The image's name reaches the map's title: control bytes and bytes that are not UTF-8 are shown
// as "\xNN" (XML allows neither), a valid UTF-8 character stays, markup becomes an entity.
TEST_F(InspectProgram, TheMapOfAnImageWithAHostileNameIsWellFormedText)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "a Windows file name holds no control bytes nor bytes that are no characters";
    }
    // In order: an escape sequence that would colour a terminal, two more control bytes, 0xFF,
    // which UTF-8 never uses, the valid pair C3 A9, an ampersand, and a C3 whose continuation byte
    // is missing. Each hexadecimal escape must be followed by a character that is no hex digit, or
    // the compiler would read that character as part of the number.
    const std::string name = "a\x1b[31m\x07\x01\xff\xc3\xa9&\xc3.bin";
    write_file(path(name), sample_image());
    ProgramResult result = inspect({"--map", "map.svg", name});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    Bytes svg_bytes = read_file(path("map.svg"));
    std::string svg(svg_bytes.begin(), svg_bytes.end());
    // The leading ">" ties the name to the start of an element's text. C3 A9 passes through
    // unchanged while the lone C3 before ".bin" is spelled out; 0x80000 is the 512 KiB of the
    // sample.
    EXPECT_NE(svg.find(">a\\x1B[31m\\x07\\x01\\xFF\xc3\xa9&amp;\\xC3.bin: 0x80000 bytes"), std::string::npos);
    std::size_t control_bytes = 0;
    for (char c : svg) {
        // The cast matters where char is signed: the bytes C3 and A9 would be negative there and
        // count as below 0x20. The condition before "?" is the whole "or", so DEL (0x7F) counts as
        // well.
        control_bytes += (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F ? 1 : 0;
    }
    EXPECT_EQ(control_bytes, 0u);
    EXPECT_EQ(svg.find('\xff'), std::string::npos);
}

TEST_F(InspectProgram, VerifyExitsZeroOnACleanImageAndOneWithEveryProblemOnTheConsole)
{
    Bytes image = sample_image();
    ProgramResult clean = inspect({"--verify", "image.bin"});
    EXPECT_EQ(clean.exit_status, 0);
    EXPECT_EQ(clean.err, "");

    // A data byte of row 2 and one of row 3 damaged (in ways the word sum cannot cancel), the
    // checksums left as they were.
    std::optional<JsonValue> before = parse_json(clean.out);
    ASSERT_TRUE(before.has_value());
    // The array counts from 0 and the rows from 1, so members.1 is row 2 and members.2 is row 3.
    std::int64_t row2 = json_number(*before, "members.1.position");
    std::int64_t row3 = json_number(*before, "members.2.position");
    // The flip changes its byte by 16 up or down, the addition changes the other by 3, or by -253
    // if it wraps. Whichever half of a 16-bit word each byte falls in, the two changes never add
    // up to zero, so the image's checksum word must be wrong too.
    image[static_cast<std::size_t>(row2 + 100)] ^= 0x10;
    image[static_cast<std::size_t>(row3 + 101)] += 3;
    write_file(path("image.bin"), image);

    ProgramResult damaged = inspect({"--verify", "image.bin"});
    EXPECT_EQ(damaged.exit_status, 1);
    std::optional<JsonValue> after = parse_json(damaged.out);
    ASSERT_TRUE(after.has_value());
    // Three problems: a CRC for each damaged row and the checksum of the image. The loop below
    // reads exactly three entries, so the test stops here on another count.
    ASSERT_EQ(json_count(*after, "problems"), 3u);
    std::string expected;
    for (std::size_t i = 0; i < 3; ++i) {
        std::string p = "problems." + std::to_string(i) + ".";
        // "0x", eight digits and the terminator take 11 of the 16 bytes; a position in a 512 KiB
        // image never needs more than eight digits.
        char position[16];
        std::snprintf(position, sizeof position, "0x%08llX",
                      static_cast<unsigned long long>(json_number(*after, p + "position")));
        const JsonValue* row = after->at(p + "row");
        // The console lines are rebuilt from the JSON, which holds both outputs to the same
        // problems in the same order. A problem of one member reads "quilx-inspect: image.bin:
        // 0x... row 2: text"; one of the whole image has a null row and leaves out " row N".
        expected += std::string("quilx-inspect: image.bin: ") + position +
                    (row->is_null() ? std::string() : " row " + std::to_string(row->number)) + ": " +
                    json_text(*after, p + "text") + "\n";
    }
    EXPECT_EQ(damaged.err, expected);
    EXPECT_EQ(json_number(*after, "problems.0.row"), 2);
    EXPECT_EQ(json_text(*after, "problems.0.text").rfind("data CRC 0x", 0), 0u);
    EXPECT_EQ(json_number(*after, "problems.1.row"), 3);
    EXPECT_TRUE(after->at("problems.2.row")->is_null());
    EXPECT_EQ(json_text(*after, "problems.2.text").rfind("16-bit checksum word", 0), 0u);

    // Without --verify the same facts, status 0 and a quiet console.
    ProgramResult plain = inspect({"image.bin"});
    EXPECT_EQ(plain.exit_status, 0);
    EXPECT_EQ(plain.err, "");
    // --verify thus changes the status and the console, never the facts.
    EXPECT_EQ(plain.out, damaged.out);
}

// A member of a few hundred bytes that expands to 512 MiB, under a limit of address space that
// could not hold its expansion: the facts name it, --extract streams it, --logo refuses to hold
// more than the image can use.
TEST_F(InspectProgram, ABombMemberIsStreamedOrRefusedNeverHeldWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
    if (testing_windows_programs()) {
        GTEST_SKIP() << "ulimit -v limits a Linux program";
    }
    constexpr unsigned blocks = 32;
    const std::uint64_t expanded = 1 + blocks * hand_made::zero_bomb_block_bytes;
    Bytes image = image_large(0x80000, 0x40000, 0x6000, 0xE000);
    MemberSpec fields;
    fields.segment = 0x4000;
    fields.name = "logo.bmp";
    fields.method = "-lh5-";
    fields.data = hand_made::zero_bomb_stream(blocks);
    // The size field has 32 bits; 512 MiB fits in it with room to spare.
    fields.original_size = static_cast<std::uint32_t>(expanded);
    fields.data_crc = 0;
    put_member(image, 0x50000, make_member(fields));
    write_file(path("image.bin"), with_fixed_checksums(image));
    // Goes through a shell because ulimit is a shell builtin whose limit is inherited by the
    // program started after it. The limit counts KiB: 400000 is about 390 MiB, less than the 512
    // MiB of the expansion.
    auto limited = [&](const std::string& arguments) {
        std::string command = "cd '" + dir + "' && ulimit -v 400000 && '" QUILX_INSPECT_BINARY "' " + arguments +
                              " >out.txt 2>err.txt";
        int status = std::system(command.c_str());
        Bytes err = read_file(path("err.txt"));
        // A run ended by a signal is given as 128 plus the signal, as shells do, so a crash cannot
        // pass for status 0 or 1.
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                              std::string(err.begin(), err.end()));
    };
    auto [text_status, text_err] = limited("--text image.bin");
    EXPECT_EQ(text_status, 0) << text_err;
    // Writing to /dev/null exercises the whole expansion without putting 512 MiB into the scratch
    // folder.
    auto [extract_status, extract_err] = limited("--extract 4000 /dev/null image.bin");
    EXPECT_EQ(extract_status, 0) << extract_err;
    EXPECT_EQ(extract_err, "");  // the CRC of zeros is 0, as the header says
    auto [logo_status, logo_err] = limited("--logo 4000 logo.bmp image.bin");
    EXPECT_EQ(logo_status, 1);
    // The refusal goes by the size that the header claims; 1048576 is 1 MiB, far below it.
    EXPECT_EQ(logo_err, "quilx-inspect: row 1 (LOGO BitMap) does not expand: the member claims " +
                            std::to_string(expanded) + " bytes, more than this image can use (at most 1048576)\n");
    EXPECT_FALSE(path_exists(path("logo.bmp")));
}

TEST_F(InspectProgram, ExtractWritesTheExpandedBytesOfTheMemberNamedBySegmentOrRow)
{
    Bytes image = image_large(0x80000, 0x40000, 0x6000, 0xE000);
    // The two members differ in length (4660 and 2048 bytes) and in seed, so a mix-up of segment
    // and row cannot go unnoticed.
    Bytes first = pattern_bytes(0x1234, 9);
    Bytes second = pattern_bytes(0x0800, 10);
    MemberSpec fields;
    fields.segment = 0x4012;
    fields.name = "oem0.bin";
    fields.data = first;
    // put_member returns where the next member goes, so the second follows the first and becomes
    // row 2. The fields are reused: the second member keeps the name and differs in segment and
    // data.
    std::uint32_t p = put_member(image, 0x50000, make_member(fields));
    fields.segment = 0x4013;
    fields.data = second;
    put_member(image, p, make_member(fields));
    write_file(path("image.bin"), with_fixed_checksums(image));

    ProgramResult result = inspect({"--extract", "4012", "a.bin", "--extract", "#2", "b.bin", "image.bin"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path("a.bin")), first);
    EXPECT_EQ(read_file(path("b.bin")), second);

    // A selection that finds nothing does not end the run: both are reported, in the order given,
    // and neither output file is created.
    ProgramResult missing = inspect({"--extract", "4080", "c.bin", "--extract", "#3", "d.bin", "image.bin"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err, "quilx-inspect: no member of segment 4080\nquilx-inspect: no member of row 3\n");
    EXPECT_FALSE(path_exists(path("c.bin")));
    EXPECT_FALSE(path_exists(path("d.bin")));

    ProgramResult no_image = inspect({"absent.bin"});
    EXPECT_EQ(no_image.exit_status, 1);
    EXPECT_EQ(no_image.out, "");
    EXPECT_EQ(no_image.err, "quilx-inspect: absent.bin: No such file or directory\n");
}

TEST_F(InspectProgram, TheTableNeverWrapsALongName)
{
    Bytes image = image_large(0x80000, 0x40000, 0x6000, 0xE000);
    std::string name(150, 'n');
    // The last ten of the 150 characters are made distinct, so a name cut short would not be found
    // in the output.
    name.replace(140, 10, "-end-of-it");
    put_member(image, 0x50000, make_stored_member(0x4012, 0x100, name));
    write_file(path("image.bin"), with_fixed_checksums(image));
    ProgramResult result = inspect({"--text", "image.bin"});
    EXPECT_EQ(result.exit_status, 0);
    std::size_t at = result.out.find(name);
    ASSERT_NE(at, std::string::npos) << result.out;
    // Cuts out the one line that holds the name. If no newline comes before it, rfind gives npos
    // and adding 1 wraps to 0, the start of the output.
    std::size_t line_start = result.out.rfind('\n', at) + 1;
    std::string line = result.out.substr(line_start, result.out.find('\n', at) - line_start);
    EXPECT_NE(line.find("  1  0x00050000 "), std::string::npos) << line;
    EXPECT_NE(line.find(" OEM0 CODE "), std::string::npos) << line;
    // The name and the columns checked above stand on this single line, wider than 200 characters.
    EXPECT_GT(line.size(), 200u);
}

// 16 colours and 256 colours (a 640 x 480 logo, which is neither centred nor given the strip),
// every colour used and met in order on the bottom row, colours the 6-bit palette holds.
TEST_F(InspectProgram, ALogoAddedByQuilxComesBackWithTheSamePixelsAndPalette)
{
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        std::uint16_t bits;
    };
    // A row of 123 pixels at 4 bits takes 61.5 bytes, so the first case also covers a half-used
    // byte and the padding of BMP rows to a multiple of four (64 bytes here). The second has
    // 307200 bytes of pixels.
    const Case cases[] = {{"16 colours", 123, 45, 4}, {"256 colours", 640, 480, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass starts from a fresh sample, or the second logo would meet an image that
        // already holds the first.
        sample_image();
        BmpPicture picture = patterned_picture(c.width, c.height, c.bits, c.bits == 4 ? 16 : 256);
        picture.colours = six_bit_palette(c.bits == 4 ? 16 : 256);
        write_file(path("picture.bmp"), make_bmp(picture));
        ProgramResult added = quilx({"image.bin", "/logo", "picture.bmp"});
        ASSERT_EQ(added.exit_status, 0) << added.out << added.err;
        std::optional<JsonValue> json = facts("image.bin");
        ASSERT_TRUE(json.has_value());
        std::string row;
        for (std::size_t i = 0; i < json_count(*json, "members"); ++i) {
            // The logo is looked up by its load segment and its row kept as "#N", the form that
            // --logo takes, so the test does not depend on where quilx places the member.
            if (json_number(*json, "members." + std::to_string(i) + ".load_segment") == 0x4000) {
                row = "#" + std::to_string(json_number(*json, "members." + std::to_string(i) + ".row"));
            }
        }
        ASSERT_FALSE(row.empty());

        // One run exports the logo by segment and by row, and --verify also requires that quilx
        // left every checksum right.
        ProgramResult back =
            inspect({"--verify", "--logo", "4000", "by-segment.bmp", "--logo", row, "by-row.bmp", "image.bin"});
        ASSERT_EQ(back.exit_status, 0) << back.err;
        std::optional<BmpPicture> exported = read_bmp(read_file(path("by-segment.bmp")));
        ASSERT_TRUE(exported.has_value());
        EXPECT_EQ(exported->width, picture.width);
        EXPECT_EQ(exported->height, picture.height);
        EXPECT_EQ(exported->bits_per_pixel, picture.bits_per_pixel);
        // Checked with ASSERT because the loop indexes both palettes by the same i.
        ASSERT_EQ(exported->colours.size(), picture.colours.size());
        for (std::size_t i = 0; i < picture.colours.size(); ++i) {
            const BmpColour& got = exported->colours[i];
            const BmpColour& want = picture.colours[i];
            EXPECT_EQ(std::tie(got.red, got.green, got.blue), std::tie(want.red, want.green, want.blue)) << i;
        }
        EXPECT_EQ(exported->pixels, picture.pixels);
        EXPECT_EQ(read_file(path("by-row.bmp")), read_file(path("by-segment.bmp")));
    }
}

TEST_F(InspectProgram, ALogoOfAnotherFormatIsRefusedAndNothingIsWritten)
{
    sample_image();  // its logo member holds raw bytes, not a stored bitmap
    // Segment 4000 does exist in the sample, so the refusal comes from the member's content and
    // not from a failed lookup.
    ProgramResult result = inspect({"--logo", "4000", "logo.bmp", "image.bin"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "quilx-inspect: segment 4000 is no stored bitmap: it does not start with \"KWBM\"\n");
    EXPECT_FALSE(path_exists(path("logo.bmp")));
}

}  // namespace
