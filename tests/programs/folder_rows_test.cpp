// quilx-build never loses a row: an edited member file replaces exactly its row, also where two
// rows share one kind; an edit that would make an add remove a member the manifest keeps is
// refused naming both entries; a base that is not the image the manifest describes, and image
// facts edited in the manifest, are refused; a refusal writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "image/component_kinds.h"
#include "image/option_rom.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "reports/inspection.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string bytes_text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes text_bytes(const std::string& text)
{
    // Together with bytes_text it carries manifest text to and from disk byte for byte: the
    // iterator pair copies zeros and line breaks as they are, so nothing is cut off or translated.
    return Bytes(text.begin(), text.end());
}

// The image with the member of the row moved to another load segment, its header sum and the
// image's checksums made good again.
Bytes with_row_moved(Bytes image, unsigned row, std::uint16_t segment)
{
    // The image is the function's own copy, so the caller's stays as it was. The inspection made
    // here stays right during the edit, because only bytes inside a header are overwritten and no
    // member changes its size or position. A row that does not exist leaves the members untouched.
    ImageInspection inspection = inspect_image(image);
    for (const InspectedMember& member : inspection.members) {
        if (member.row == row) {
            std::uint8_t* header = image.data() + member.position;
            write_le16(header + member_field::load_segment, segment);
            // The sum runs over the header bytes from the method field on, so it has to be taken
            // after the new segment is in place.
            header[member_field::header_sum] =
                header_checksum(header + member_field::method, header[member_field::header_size]);
        }
    }
    // This comes last because the image's checksums have to account for both the new segment and
    // the new header sum.
    fix_image_checksums(image, inspection.layout);
    return image;
}

// What a rebuild has to preserve of a member. Position, packed size and method are left out since
// repacking may change them. The defaulted comparison covers all three fields, so comparing two
// vectors of these also checks the order of the chain.
struct Expanded {
    std::string kind_id;
    std::string name;
    Bytes bytes;
    bool operator==(const Expanded&) const = default;
};

// Every member of the image but the system BIOS: its kind id, stored name and expansion.
std::vector<Expanded> expanded_members(const Bytes& image)
{
    // Element 0 of the result is row 1, so row 3 is at index 2. The manifest's members array has
    // one more entry in front, and there row 3 is at index 3; the tests below use both countings.
    ImageInspection inspection = inspect_image(image);
    std::vector<Expanded> members;
    for (const InspectedMember& member : inspection.members) {
        members.push_back({kind_id_of_segment(member.header.load_segment).id, member.header.name,
                           expanded_member_data(image, member).bytes});
    }
    return members;
}

// Every program runs with the scratch directory as its working directory, so the tests pass bare
// file names and can compare messages that contain them literally.
struct FolderRows : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(program, arguments, options);
    }

    // The sample image (vga, logo, oem0, cpucode) as a file, with extra quilx arguments applied.
    Bytes sample(const std::string& name, const std::vector<std::string>& quilx_arguments = {})
    {
        // A fatal ASSERT only compiles in a function that returns void. This one returns the
        // bytes, so failures are reported with EXPECT and the function goes on.
        EXPECT_EQ(run(QUILX_SAMPLE_BINARY, {name}).exit_status, 0);
        if (!quilx_arguments.empty()) {
            // quilx edits the named image in place, which is why the image comes first on its
            // command line and the same file is read back at the end.
            std::vector<std::string> line{name};
            line.insert(line.end(), quilx_arguments.begin(), quilx_arguments.end());
            ProgramResult edited = run_quilx(dir, line);
            EXPECT_EQ(edited.exit_status, 0) << edited.out << edited.err;
            // Work files that an edit can leave beside the image are cleared away; fs::remove
            // simply returns false for one that is not there.
            for (const char* work : {"bios.rom", "original.tmp"}) {
                fs::remove(path(work));
            }
        }
        return read_file(path(name));
    }

    Json manifest(const std::string& folder)
    {
        return Json::parse(bytes_text(read_file(path(folder + "/manifest.json"))));
    }

    void write_manifest(const std::string& folder, const Json& manifest)
    {
        write_file(path(folder + "/manifest.json"), text_bytes(manifest.dump(2)));
    }

    void unpack(const std::string& folder, const std::string& image)
    {
        ProgramResult unpacked = run(QUILX_INSPECT_BINARY, {"--unpack", folder, image});
        // A failed ASSERT leaves only this helper, not the test that called it, so the test then
        // runs on and fails at its next use of the folder.
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    }
};

// The entries of the kind in manifest order.
std::vector<Json*> entries_of_kind(Json& manifest, const std::string& kind)
{
    // The pointers refer into the caller's manifest and hold only while its members array is
    // neither grown nor shortened. The kind is compared exactly, so "OEM0" would not match "oem0".
    std::vector<Json*> found;
    for (Json& entry : manifest["members"]) {
        if (entry["kind"] == kind) {
            found.push_back(&entry);
        }
    }
    return found;
}

// The expected chain is worked out from the expansions before the edit and compared whole with the
// built one, so a lost row, a doubled row and a file that landed in the wrong twin all show up.
TEST_F(FolderRows, AnEditedFileReplacesExactlyItsRowWhereTwoRowsShareAKind)
{
    // Rows 3 and 4 both oem0 (the cpucode member moved to 4012h).
    write_file(path("twin.bin"), with_row_moved(sample("sample.bin"), 4, 0x4012));
    std::vector<Expanded> before = expanded_members(read_file(path("twin.bin")));
    // If the sample's order of members ever changed, the indices used below would point at other
    // rows; these checks stop the test before it compares the wrong things.
    ASSERT_EQ(before.at(2).kind_id, "oem0");
    ASSERT_EQ(before.at(3).kind_id, "oem0");
    unpack("unpacked", "twin.bin");
    const Bytes first = pattern_bytes(0x900, 21);
    const Bytes second = pattern_bytes(0x700, 22);
    struct Case {
        std::string name;
        std::vector<std::pair<std::size_t, Bytes>> edits;  // (index among the oem0 entries, new file)
    };
    const std::vector<Case> cases = {
        {"the first of the two", {{0, first}}},
        {"the second of the two", {{1, second}}},
        {"both", {{0, first}, {1, second}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string folder = "folder" + std::to_string(i);
        // Each case gets its own copy of the unpacked folder, so the edits of one case never reach
        // the next.
        fs::copy(path("unpacked"), path(folder));
        Json m = manifest(folder);
        std::vector<Json*> twins = entries_of_kind(m, "oem0");
        ASSERT_EQ(twins.size(), 2u);
        std::vector<Expanded> expected = {before[0], before[1]};  // vga and logo stay in front
        std::vector<Expanded> moved;
        for (std::size_t twin = 0; twin < 2; ++twin) {
            Expanded member = before[2 + twin];
            for (const auto& [index, bytes] : cases[i].edits) {
                if (index == twin) {
                    // Only the file changes and the manifest is not written back, so the build has
                    // to notice the edit from the file's contents.
                    write_file(path(folder + "/" + (*twins[twin])["file"].get<std::string>()), bytes);
                    member.bytes = bytes;
                }
            }
            (member.bytes == before[2 + twin].bytes ? expected : moved).push_back(member);
        }
        // With only the first twin edited, the untouched row 4 closes up behind the logo and the
        // chain becomes vga, logo, old second, new first. With only the second edited the order
        // stays as it was, and with both edited they follow in row order: vga, logo, new first,
        // new second.
        expected.insert(expected.end(), moved.begin(), moved.end());  // a replacement goes to the chain's end
        ProgramResult built = run(QUILX_BUILD_BINARY, {folder, "built.bin"});
        ASSERT_EQ(built.exit_status, 0) << built.err;
        EXPECT_EQ(expanded_members(read_file(path("built.bin"))), expected);
        ProgramResult verified = run(QUILX_INSPECT_BINARY, {"--verify", "built.bin"});
        EXPECT_EQ(verified.exit_status, 0) << verified.err;
    }
}

// The three files would all be called oem0-code.bin.bin if case were ignored. The first keeps the
// plain name, and the later ones get +2 and +3 after their stored name, CODE.BIN included although
// it differs in capitals, so the folder also works where file names ignore case.
TEST_F(FolderRows, MembersThatWouldShareAFileNameAreToldApartByTheirOrder)
{
    write_file(path("code.bin"), pattern_bytes(0x300, 7));
    write_file(path("CODE.BIN"), pattern_bytes(0x200, 8));
    Bytes image = sample("image.bin", {"/oem0", "code.bin", "/oem1", "code.bin", "/oem2", "CODE.BIN"});
    // Rows of oem1 and oem2 moved onto oem0: three oem0 members, two named alike, one in capitals.
    ImageInspection inspection = inspect_image(image);
    // The loop walks the inspection made before the first move while image is replaced inside it.
    // That works because a move changes a segment but no row number.
    for (const InspectedMember& member : inspection.members) {
        if (member.header.load_segment == 0x4013 || member.header.load_segment == 0x4014) {
            image = with_row_moved(image, member.row, 0x4012);
        }
    }
    write_file(path("triple.bin"), image);
    unpack("unpacked", "triple.bin");
    Json m = manifest("unpacked");
    std::vector<std::string> names;
    for (const Json* entry : entries_of_kind(m, "oem0")) {
        names.push_back((*entry)["file"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"oem0-code.bin.bin", "oem0-code.bin+2.bin", "oem0-CODE.BIN+3.bin"}));
    ProgramResult built = run(QUILX_BUILD_BINARY, {"unpacked", "built.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    // The folder was not edited, so the build must give back the very same bytes, with each of the
    // three similar names leading to its own row.
    EXPECT_TRUE(read_file(path("built.bin")) == image);
}

// Every refusal is one edit of a sound manifest, and the build must answer it with status 1, a
// message that names the entry, and no output file.
TEST_F(FolderRows, AnEditThatWouldLoseAKeptRowOrDoesNotFitTheBaseIsRefusedNamingTheEntries)
{
    Bytes image = sample("image.bin");
    // The same board's image with another oem0 member: the same size and layout.
    write_file(path("oem.bin"), pattern_bytes(0x500, 9));
    // The returned bytes are not needed here; the file itself serves as the wrong base at the end
    // of this test.
    sample("other.bin", {"/oem0", "oem.bin"});
    unpack("unpacked", "image.bin");
    const Json original = manifest("unpacked");
    write_file(path("unpacked/extra.bin"), pattern_bytes(0x300, 5));
    // The edit gets a fresh copy of the sound manifest, and the reason is a part of the message to
    // be found in standard error, not the whole of it.
    struct Refusal {
        std::string name;
        std::function<void(Json&)> edit;
        std::string reason;
    };
    auto informational = [](const std::string& field, Json value, const std::string& words) {
        // Field and value are captured by copy, since the edit runs long after this lambda has
        // returned. The reason stops before the value the base holds, so the sample's real figures
        // need not be written here. words is the value as the message prints it, with quotes for a
        // string.
        return Refusal{
            "image fact " + field + " changed", [field, value](Json& m) { m["members"][3]["image"][field] = value; },
            "member 4 (row 3, oem0): its field \"" + field + "\" says " + words + " but row 3 of the base holds"};
    };
    // The option ROM of the VGA member of row 1, and a fact of one on the oem0 member, which holds none.
    auto rom_fact = [](const std::string& field, Json value, const std::string& words) {
        // Entry 1 is the VGA member of row 1, whose expansion is an option ROM, so these facts can
        // be compared with what the ROM itself says.
        return Refusal{
            "option ROM fact " + field + " changed",
            [field, value](Json& m) { m["members"][1]["image"][field] = value; },
            "member 2 (row 1, vga): its field \"" + field + "\" says " + words + " but row 1 of the base holds"};
    };
    const std::vector<Refusal> refusals = {
        {"a kind changed onto the kind of a kept member",
         [](Json& m) {
             // The load address of oem0 would disagree with the new kind, which is a refusal of
             // its own further down this list. Without it, the clash with the cpucode member of
             // row 4 is what the build has to report.
             m["members"][3]["kind"] = "cpucode";
             m["members"][3].erase("load_address");
         },
         "member 4 (row 3, cpucode): row 4 keeps the member of this kind (member 5 (row 4, cpucode), load address "
         "4001:0000), which the add would replace"},
        {"two new entries of a kind that holds one member",
         [](Json& m) {
             // Members 1 to 5 come from the unpack, so the new entries are 6 and 7. Both load at
             // 4013:0000 and the second add would replace the first; the message names member 6
             // and the entry it clashes with.
             m["members"].push_back({{"kind", "oem1"}, {"file", "extra.bin"}});
             m["members"].push_back({{"kind", "oem1"}, {"file", "extra.bin"}});
         },
         "member 6 (new, oem1): it is the segment of member 7 (new, oem1) too (member 7 (new, oem1), load address "
         "4013:0000), which the add would replace"},
        informational("position", 1, "1"),
        informational("packed_size", 2, "2"),
        informational("original_size", 3, "3"),
        informational("crc", 4, "4"),
        informational("method", "-lh5-", "\"-lh5-\""),
        informational("file_size", 5, "5"),
        informational("sha256", "00", "\"00\""),
        rom_fact("rom_length", 512, "512"),
        rom_fact("rom_sum", 1, "1"),
        rom_fact("pci_id", "8086:100e", "\"8086:100e\""),
        rom_fact("pci_class_code", "020000", "\"020000\""),
        rom_fact("product_name", "Other", "\"Other\""),
        {"an option ROM fact on a member that holds none",
         [](Json& m) { m["members"][3]["image"]["pci_id"] = "1234:5678"; },
         "member 4 (row 3, oem0): its field \"pci_id\" says an option ROM but row 3 of the base holds none"},
        {"image facts on a new entry",
         [](Json& m) {
             m["members"].push_back({{"kind", "oem1"}, {"file", "extra.bin"}, {"image", {{"crc", 7}}}});
         },
         "member 6 (new, oem1): a new entry has no image facts"},
        {"a method the build cannot make", [](Json& m) { m["members"][3]["method"] = "-lh1-"; },
         "member 4 (row 3, oem0): method \"-lh1-\" cannot be built"},
        {"a slot that a kept member holds",
         [](Json& m) {
             // Slot "1" is the one the sample's VGA member holds at 4080:0000. An entry without a
             // slot would be given a free one, but a named slot is taken at its word and so
             // clashes.
             m["members"].push_back({{"kind", "vga"}, {"slot", "1"}, {"file", "extra.bin"}});
         },
         "member 6 (new, vga): slot \"1\" (4080:0000) holds member 2 (row 1, vga): a slot an entry names is never "
         "moved"},
        {"an unknown kind",
         [](Json& m) {
             m["members"].push_back({{"kind", "pxe"}, {"file", "extra.bin"}});
         },
         "member 6 (new, pxe): unknown kind \"pxe\" (the kinds: logo, cpucode, epa, "},
        {"a load address that disagrees with the kind", [](Json& m) { m["members"][1]["load_address"] = "4086:0000"; },
         "not what kind and slot say; kind \"vga\" slot \"1\" loads at 4080:0000 (or leave load_address out)"},
        {"a slot not as the listing shows it", [](Json& m) { m["members"][1]["slot"] = 0; },
         "member 2: field \"slot\" of kind \"vga\" is a slot as the listing shows it: one of \"1\", \"2\", "},
        {"-lh5- asked for a member that does not compress", [](Json& m) { m["members"][3]["method"] = "-lh5-"; },
         "member 4 (row 3, oem0): its method is \"-lh5-\", but compression does not pay for this file"},
    };
    // Listed after extra.bin was added, so the comparison below shows only what a refused build
    // itself adds or removes.
    std::vector<std::string> folder = directory_entries(path("unpacked"));
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Starting from the original each time keeps the edits from piling up, so each message can
        // only come from its own edit.
        Json m = original;
        refusal.edit(m);
        write_manifest("unpacked", m);
        ProgramResult result = run(QUILX_BUILD_BINARY, {"unpacked", "out.bin"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find(refusal.reason), std::string::npos) << result.err;
        EXPECT_FALSE(path_exists(path("out.bin")));
        EXPECT_EQ(directory_entries(path("unpacked")), folder);
        // The checks above do not end the test, so a file written by one faulty case is removed
        // here to keep it from failing the cases after it.
        fs::remove(path("out.bin"));
    }
    // A base replaced by the other image of the board, and by an image of another size.
    write_manifest("unpacked", original);
    // other.bin has the right size and gets past that check, so it is found out by the facts of
    // row 3, the one member that differs. small.bin is already refused by its size: 256K is 262144
    // bytes, while the manifest was made from an image of 524288.
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"other.bin", "member 4 (row 3, oem0): its field \"packed_size\" says"},
        {"small.bin",
         "base: base.bin is not the image this manifest describes: its size is 262144, the manifest's "
         "image says 524288"},
    };
    EXPECT_EQ(run(QUILX_SAMPLE_BINARY, {"--size", "256K", "small.bin"}).exit_status, 0);
    for (const auto& [base, reason] : bases) {
        SCOPED_TRACE(base);
        // The unpack already put a base.bin here, and copy_file reports an error for an existing
        // target unless it is told to overwrite.
        fs::copy_file(path(base), path("unpacked/base.bin"), fs::copy_options::overwrite_existing);
        ProgramResult result = run(QUILX_BUILD_BINARY, {"unpacked", "out.bin"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
        EXPECT_FALSE(path_exists(path("out.bin")));
        fs::remove(path("out.bin"));
    }
}

// The built image's member of the kind: its method and stored name.
std::pair<std::string, std::string> method_and_name(const Bytes& image, std::uint16_t segment)
{
    // The loop's range is a member of a temporary inspection, and binding to it keeps the whole
    // inspection alive until the loop ends. The first member on the segment counts; if there is
    // none, the empty pair makes the caller's comparisons fail.
    for (const InspectedMember& member : inspect_image(image).members) {
        if (member.header.load_segment == segment) {
            return {member.method, member.header.name};
        }
    }
    return {};
}

// The same well compressing file is built in different ways, so the method in the result depends
// on the entry and not on the data: -lh0- stores the bytes as they are and -lh5- compresses them.
TEST_F(FolderRows, TheMethodAndTheCaseOfAKindBuildAsDocumented)
{
    sample("image.bin");
    unpack("unpacked", "image.bin");
    const Json original = manifest("unpacked");
    write_file(path("unpacked/text.bin"), Bytes(0x800, 'q'));  // compresses well
    struct Case {
        std::string name;
        std::function<void(Json&)> edit;
        std::string method;  // of the built oem1 or oem0 member
    };
    const std::vector<Case> cases = {
        {"a new entry packs as the add packs",
         [](Json& m) {
             m["members"].push_back({{"kind", "oem1"}, {"file", "text.bin"}});
         },
         "-lh5-"},
        {"a new entry asks for -lh0-",
         [](Json& m) {
             m["members"].push_back({{"kind", "oem1"}, {"file", "text.bin"}, {"method", "-lh0-"}});
         },
         "-lh0-"},
        {"a kind in capitals",
         [](Json& m) {
             m["members"].push_back({{"kind", "OEM1"}, {"file", "text.bin"}});
         },
         "-lh5-"},
        {"a row's file edited keeps the add's packing, not its old method",
         [this](Json& m) {
             // This edit changes the member's file on disk and leaves the manifest alone, so it
             // outlives the case's copy of the manifest.
             write_file(path("unpacked/" + m["members"][3]["file"].get<std::string>()), Bytes(0x800, 'q'));
         },
         "-lh5-"},
    };
    // Saved before the first case, because the last one overwrites this file; it is put back after
    // each case.
    Bytes oem0_file = read_file(path("unpacked/" + original["members"][3]["file"].get<std::string>()));
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Json m = original;
        test.edit(m);
        write_manifest("unpacked", m);
        ProgramResult built = run(QUILX_BUILD_BINARY, {"unpacked", "built.bin"});
        ASSERT_EQ(built.exit_status, 0) << built.err;
        Bytes image = read_file(path("built.bin"));
        // The cases that append an entry make the manifest longer, and their result is the oem1
        // member at 4013h. An equal count means that row 3 was edited, so the oem0 member at 4012h
        // is looked at instead.
        bool row_edit = m["members"].size() == original["members"].size();
        auto [method, name] = method_and_name(image, row_edit ? 0x4012 : 0x4013);
        EXPECT_EQ(method, test.method);
        // A replaced row keeps the name stored in the base, whatever its file in the folder is
        // called, while a new entry is stored under the name of its file.
        EXPECT_EQ(name, row_edit ? "oemcode.bin" : "text.bin");
        write_file(path("unpacked/" + original["members"][3]["file"].get<std::string>()), oem0_file);
    }
}

TEST_F(FolderRows, ANewEntryTakesTheSlotQuilxsAddTakes)
{
    Bytes image = sample("image.bin");
    write_file(path("isa.rom"), make_option_rom(2));
    write_file(path("vga.rom"), make_option_rom(4, 0x1013, 0x00B8));
    unpack("unpacked", "image.bin");
    // The entries name their files relative to the unpacked folder, so the ROMs have to be copied
    // there, while quilx reads them from the scratch directory.
    fs::copy_file(path("isa.rom"), path("unpacked/isa.rom"));
    fs::copy_file(path("vga.rom"), path("unpacked/vga.rom"));
    Json m = manifest("unpacked");
    m["members"].push_back({{"kind", "isa"}, {"file", "isa.rom"}});  // no slot: where /isa puts it
    m["members"].push_back({{"kind", "vga"}, {"file", "vga.rom"}});  // no slot: the next free one
    write_manifest("unpacked", m);
    ProgramResult built = run(QUILX_BUILD_BINARY, {"unpacked", "built.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    // The build worked from the folder's own base.bin, so image.bin is still the unedited sample
    // here. quilx edits it in place, and the two results must then agree byte for byte.
    ProgramResult quilx = run_quilx(dir, {"image.bin", "/isa", "isa.rom", "/vga", "vga.rom"});
    ASSERT_EQ(quilx.exit_status, 0) << quilx.out << quilx.err;
    EXPECT_TRUE(read_file(path("built.bin")) == read_file(path("image.bin")));
    // The unpack of the result names the slots as the listing does.
    unpack("again", "built.bin");
    std::vector<std::pair<std::string, std::string>> slots;
    const Json again = manifest("again");
    for (const Json& entry : again["members"]) {
        if (entry.contains("slot")) {
            slots.emplace_back(entry["kind"], entry["slot"]);
        }
    }
    // New members go to the chain's end in manifest order. isa counts its slots by itself and
    // takes "1", while the second vga member finds "1" taken and gets "2".
    EXPECT_EQ(slots, (std::vector<std::pair<std::string, std::string>>{{"vga", "1"}, {"isa", "1"}, {"vga", "2"}}));
}

TEST_F(FolderRows, ThePlanSaysEachEditWithItsValuesAndTheVerboseBuildSaysTheSame)
{
    Bytes image = sample("image.bin");
    unpack("unpacked", "image.bin");
    Json m = manifest("unpacked");
    // The name is read before the VGA entry is erased, because after that index 3 would be the
    // cpucode entry.
    std::string oem0_file = m["members"][3]["file"];
    write_file(path("unpacked/" + oem0_file), Bytes(0x900, 'q'));
    write_file(path("unpacked/new.bin"), pattern_bytes(0x40, 3));
    m["members"].erase(1);  // the VGA ROM
    m["members"].push_back({{"kind", "oem1"}, {"file", "new.bin"}, {"method", "-lh0-"}});
    write_manifest("unpacked", m);
    ProgramResult plan = run(QUILX_BUILD_BINARY, {"--plan", "unpacked"});
    ASSERT_EQ(plan.exit_status, 0) << plan.err;
    EXPECT_FALSE(path_exists(path("built.bin")));
    ProgramResult built = run(QUILX_BUILD_BINARY, {"--verbose", "unpacked", "built.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    EXPECT_EQ(built.out, "");
    // A plan prints its lines on standard output and its notes on standard error. The verbose
    // build puts both on standard error, notes first, and leaves standard output empty.
    EXPECT_EQ(built.err, plan.err + plan.out);  // the note of the kept stored name, then the plan

    ImageInspection before = inspect_image(image);
    ImageInspection after = inspect_image(read_file(path("built.bin")));
    const InspectedMember& vga = before.members.at(0);
    const InspectedMember& oem0 = before.members.at(2);
    // After the edit the chain is logo, cpucode, oem0, oem1: the replaced member moved to the end
    // and the new one was added behind it, so oem0 is the last but one.
    const InspectedMember& replaced = after.members.at(after.members.size() - 2);
    auto number = [](std::uint64_t n) { return std::to_string(n); };
    Bytes vga_rom = expanded_member_data(image, vga).bytes;
    // A span owns no bytes, so the expanded ROM is kept in a variable of its own while the
    // identifiers are read.
    std::span<const std::uint8_t> ids = pci_identifiers(vga_rom, pci_data_offset(vga_rom));
    ASSERT_EQ(ids.size(), 4u);
    char identity[32];
    // The four bytes are two little-endian words, the vendor and then the device, printed as four
    // capital hex digits each.
    std::snprintf(identity, sizeof identity, "PCI %04X:%04X", read_le16(ids.data()), read_le16(ids.data() + 2));
    std::string vga_identity = identity;
    // The sizes follow from the files written above: 0x900 bytes are 2304 and 0x40 are 64. The new
    // member was asked for as -lh0-, so its packed and expanded sizes are equal.
    EXPECT_EQ(plan.out, "release  vga slot \"1\" \"vga.rom\" (row 1): " + number(vga.header.packed_size) +
                            " bytes packed, " + number(vga.header.original_size) + " expanded, -lh0-, " + vga_identity +
                            "\n" + "replace  oem0 \"oemcode.bin\" (row 3): packed " + number(oem0.header.packed_size) +
                            " -> " + number(replaced.header.packed_size) + " bytes, expanded " +
                            number(oem0.header.original_size) + " -> 2304 bytes, method -lh0- -> -lh5-\n" +
                            "add      oem1 \"new.bin\": 64 bytes packed, 64 expanded, -lh0-\n" + "free space " +
                            number(before.free_space.size) + " -> " + number(after.free_space.size) + " bytes\n");
    // The text diff gives the old and new value of each field that changed.
    ProgramResult diff = run(QUILX_INSPECT_BINARY, {"--diff", "image.bin", "--text", "built.bin"});
    // Status 1 means that the diff ran and found differences.
    EXPECT_EQ(diff.exit_status, 1);
    auto hex = [](const char* format, unsigned value) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    std::string oem0_line = "changed  oem0 slot 0 (oemcode.bin): packed size " + number(oem0.header.packed_size) +
                            " -> " + number(replaced.header.packed_size) + ", original size " +
                            number(oem0.header.original_size) + " -> 2304, crc " + hex("0x%04X", oem0.header.data_crc) +
                            " -> " + hex("0x%04X", replaced.header.data_crc) +
                            ", method -lh0- -> -lh5-, data, position " + hex("0x%X", oem0.position) + " -> " +
                            hex("0x%X", replaced.position) + "\n";
    std::string free_line = "free space " + number(before.free_space.size) + " bytes at " +
                            hex("0x%X", before.free_space.position) + " -> " + number(after.free_space.size) +
                            " bytes at " + hex("0x%X", after.free_space.position) + "\n";
    std::string sums_line = "checksums: word " + hex("0x%04X", before.checksums.stored_word) + " -> " +
                            hex("0x%04X", after.checksums.stored_word) + " (at " +
                            hex("0x%X", before.checksums.word_position) + ")";
    // Everything in front of the checksums line is compared exactly, so an extra or missing line
    // fails. The diff counts slots from 0, so the VGA member that the plan calls slot "1" is slot
    // 0 here. Logo and cpucode only move up into the room the VGA ROM left.
    EXPECT_EQ(diff.out.substr(0, diff.out.find("checksums")),
              "removed  vga slot 0 (vga.rom)\n" + oem0_line + "added    oem1 slot 0 (new.bin)\n" +
                  "moved    2 members, only the position (logo, cpucode)\n" + free_line);
    EXPECT_EQ(diff.out.find(sums_line), diff.out.find("checksums")) << diff.out;

    // A plan that the build refuses says why, with status 1.
    m["members"].push_back({{"kind", "oem1"}, {"file", "new.bin"}});
    // The manifest now holds two new oem1 entries, which is the clash that the refusal test above
    // covers. The plan finds it too and prints no partial list of edits.
    write_manifest("unpacked", m);
    ProgramResult refused = run(QUILX_BUILD_BINARY, {"--plan", "unpacked"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("which the add would replace"), std::string::npos) << refused.err;
}

TEST_F(FolderRows, AnUnpackOfAFileThatIsNoBiosImageWritesNothing)
{
    write_file(path("zeros.bin"), Bytes(0x20000, 0));
    std::vector<std::string> images = {"zeros.bin"};
    // This image belongs to the system the test runs on, so it is tried only where it is
    // installed; the zeros are tried everywhere.
    if (path_exists("/usr/share/seabios/bios.bin")) {
        images.push_back("/usr/share/seabios/bios.bin");
    }
    for (const std::string& image : images) {
        ProgramResult result = run(QUILX_INSPECT_BINARY, {"--unpack", "out", image});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "quilx-inspect: " + image + " is not a BIOS image: nothing is written\n");
        EXPECT_FALSE(path_exists(path("out")));
    }
}

TEST_F(FolderRows, AManifestOfSchemaOneStillBuilds)
{
    Bytes image = sample("image.bin");
    unpack("unpacked", "image.bin");
    Json m = manifest("unpacked");
    m["schema"] = 1;
    for (Json& entry : m["members"]) {
        // The older layout keeps these facts directly in the entry. They are copied out of the
        // image object first, as the erase below drops it.
        for (const char* fact : {"position", "packed_size", "original_size", "crc", "method"}) {
            entry[fact] = entry["image"][fact];
        }
        entry.erase("image");
        if (entry["kind"] == "vga") {
            // In the current schema the number 0 is refused as a slot, so accepting it here shows
            // that the build goes by the schema number.
            entry["slot"] = 0;  // schema 1 counted slots from 0
        }
    }
    write_manifest("unpacked", m);
    ProgramResult built = run(QUILX_BUILD_BINARY, {"unpacked", "built.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    // Nothing but the form of the manifest changed, so the build must return the sample image
    // unaltered.
    EXPECT_TRUE(read_file(path("built.bin")) == image);
    m["members"][3]["crc"] = 1;  // its facts are checked as schema 2's are
    write_manifest("unpacked", m);
    ProgramResult refused = run(QUILX_BUILD_BINARY, {"unpacked", "built2.bin"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("its field \"crc\" says 1"), std::string::npos) << refused.err;
}

}  // namespace
