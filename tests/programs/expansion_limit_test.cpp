// One expansion limit for every front: a member that claims more than the image can use (a few
// bytes that expand to 1 GiB or 4 GiB) is refused in quilx's words by the facts, --verify, the
// unpack and the build, and compared without being expanded by the diff, under a limit of
// address space that could never hold its expansion; an add that would make such a member is
// refused before anything is written. Beside them, the smaller refusals of quilx-build and the
// sound figures of the listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "image/layout.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"
#include "support/hand_made_stream.h"
#include "support/run_program.h"

namespace {

using Json = nlohmann::json;

constexpr std::uint32_t area_start = 0x50000;
constexpr std::uint64_t limit_of_small_images = 0x100000;  // the expansion limit of a 512 KiB image
const std::string beyond_words = "more than this image can use (at most " + std::to_string(limit_of_small_images) + ")";

// 512 KiB with the members from area_start on, checksums right.
Bytes image_with(const std::vector<Bytes>& members, std::uint32_t size = 0x80000)
{
    Bytes image = large_image(size, 0x40000);
    std::uint32_t p = area_start;
    for (const Bytes& member : members) {
        p = put_member(image, p, member);
    }
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

// A -lh5- member of a few bytes that truly expands to 1 + blocks * 16 MiB zeros, or claims
// another size.
Bytes bomb_member(std::uint16_t segment, unsigned blocks, std::optional<std::uint32_t> claim = std::nullopt)
{
    MemberSpec fields;
    fields.segment = segment;
    fields.name = "cpu.bin";
    fields.method = "-lh5-";
    fields.data = hand_made::zero_bomb_stream(blocks);
    fields.original_size = claim.value_or(static_cast<std::uint32_t>(1 + blocks * hand_made::zero_bomb_block_bytes));
    fields.data_crc = 0;
    return make_member(fields);
}

std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string without_line_breaks(std::string text)
{
    std::erase(text, '\n');
    return text;
}

// Sanitized builds reserve more address space than any limit leaves, and wine is no process of
// its own: there the runs go without a limit.
bool can_limit_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return !testing_windows_programs();
#endif
}

// 512 MiB of address space: less than half of what the smaller bomb expands to.
const std::string memory_limit_kib = "524288";

struct ExpansionLimit : ScratchDirectory {
    // A program in dir, under the memory limit when limited and one can be set.
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments, bool limited = true)
    {
        RunOptions options;
        options.working_directory = dir;
        if (!limited || !can_limit_memory()) {
            return run_program(program, arguments, options);
        }
        std::vector<std::string> shell{"-c", "ulimit -v " + memory_limit_kib + " && exec \"$0\" \"$@\"", program};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return run_program("/bin/sh", shell, options);
    }

    // The folder quilx-inspect unpacks image_name into, its manifest then edited.
    void unpack_and_edit(const std::string& image_name, const std::string& folder,
                         const std::function<void(Json&)>& edit)
    {
        ProgramResult unpacked = run(QUILX_INSPECT_BINARY, {"--unpack", folder, image_name}, false);
        ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
        Json manifest = Json::parse(text_of(read_file(path(folder + "/manifest.json"))));
        edit(manifest);
        std::string text = manifest.dump(2);
        write_file(path(folder + "/manifest.json"), Bytes(text.begin(), text.end()));
    }

    // A file of size zeros, written sparse.
    void zero_file(const std::string& name, std::uint64_t size)
    {
        write_file(path(name), {});
        std::filesystem::resize_file(path(name), size);
    }
};

Json& entry_of_row(Json& manifest, unsigned row)
{
    for (Json& entry : manifest["members"]) {
        if (entry.contains("row") && entry["row"] == row) {
            return entry;
        }
    }
    throw std::runtime_error("no row " + std::to_string(row));
}

TEST_F(ExpansionLimit, AMemberClaimingMoreThanTheImageCanUseIsRefusedByEveryFrontWithinMemory)
{
    const Bytes sound_cpu = make_checked_member(0x4001, pattern_bytes(0x800, 3), "cpu.bin");
    write_file(path("sound.bin"), image_with({sound_cpu}));
    for (unsigned blocks : {64u, 256u}) {  // 1 GiB and 4 GiB
        const std::uint64_t claim = 1 + blocks * hand_made::zero_bomb_block_bytes;
        SCOPED_TRACE(claim);
        const std::string refused = "the member claims " + std::to_string(claim) + " bytes, " + beyond_words;
        std::filesystem::remove_all(path("folder"));
        write_file(path("bomb.bin"), image_with({bomb_member(0x4001, blocks)}));
        // A folder of the sound image whose base is then the bomb: the member of row 1 has a file.
        unpack_and_edit("sound.bin", "folder", [](Json&) {});
        std::string base = Json::parse(text_of(read_file(path("folder/manifest.json"))))["base"];
        write_file(path("folder/" + base), read_file(path("bomb.bin")));

        struct Case {
            const char* what;
            const char* program;
            std::vector<std::string> arguments;
            int status;
            std::string out_holds;
            std::string err;  // the whole of standard error
            const char* not_written;
        };
        const std::vector<Case> cases = {
            {"facts", QUILX_INSPECT_BINARY, {"bomb.bin"}, 0, refused, "", nullptr},
            {"facts as text", QUILX_INSPECT_BINARY, {"--text", "bomb.bin"}, 0, "0x00050000", "", nullptr},
            {"verify", QUILX_INSPECT_BINARY, {"--verify", "bomb.bin"}, 1, "",
             "quilx-inspect: bomb.bin: 0x00050000 row 1: does not expand: " + refused + "\n", nullptr},
            {"unpack", QUILX_INSPECT_BINARY, {"--unpack", "unpacked", "bomb.bin"}, 1, "",
             "quilx-inspect: bomb.bin: row 1 (CPU micro code): " + refused + ": nothing is written\n", "unpacked"},
            {"logo", QUILX_INSPECT_BINARY, {"--logo", "#1", "logo.bmp", "bomb.bin"}, 1, "",
             "quilx-inspect: row 1 (CPU micro code) does not expand: " + refused + "\n", "logo.bmp"},
            {"diff", QUILX_INSPECT_BINARY, {"--diff", "sound.bin", "bomb.bin"}, 1, "\"changed\"", "", nullptr},
            {"build", QUILX_BUILD_BINARY, {"folder", "out.bin"}, 1, "",
             "quilx-build: folder/manifest.json: member 2 (row 1, cpucode): its member in the base claims " +
                 std::to_string(claim) + " bytes, " + beyond_words +
                 ", so its file cannot stand for it; out.bin is not written\n",
             "out.bin"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ProgramResult result = run(c.program, c.arguments);
            EXPECT_EQ(result.exit_status, c.status) << result.err;
            EXPECT_NE(result.out.find(c.out_holds), std::string::npos) << result.out.substr(0, 2000);
            EXPECT_EQ(result.err, c.err);
            if (c.not_written != nullptr) {
                EXPECT_FALSE(path_exists(path(c.not_written)));
            }
        }
    }
}

TEST_F(ExpansionLimit, AnAddThatWouldMakeAMemberPastTheLimitIsRefusedAndNothingIsWritten)
{
    const Bytes sound_cpu = make_checked_member(0x4001, pattern_bytes(0x800, 3), "cpu.bin");
    const Bytes image = image_with({sound_cpu});
    write_file(path("image.bin"), image);
    constexpr std::uint64_t gib = 1u << 30;
    zero_file("z64.bin", 64u << 20);
    zero_file("z1g.bin", gib);
    unpack_and_edit("image.bin", "folder", [](Json& manifest) { entry_of_row(manifest, 1)["file"] = "z1g.bin"; });
    zero_file("folder/z1g.bin", gib);

    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> arguments;
        bool limited;  // the run reads a file of 1 GiB whole
        std::string err_holds;
        const char* not_written;
    };
    const std::vector<Case> cases = {
        {"a file of 64 MiB as OEM code", QUILX_BINARY, {"/err", "image.bin", "/oem1", "z64.bin"}, true,
         "z64.bin holds 67108864 bytes, " + beyond_words + ": nothing is added", nullptr},
        {"a file of 1 GiB as CPU code", QUILX_BINARY, {"/err", "image.bin", "/cpucode", "z1g.bin"}, false,
         "z1g.bin holds 1073741824 bytes, " + beyond_words + ": nothing is added", nullptr},
        {"a file of 1 GiB in a folder", QUILX_BUILD_BINARY, {"folder", "out.bin"}, false,
         "member 2 (row 1, cpucode): its component holds 1073741824 bytes, " + beyond_words, "out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramResult result = run(c.program, c.arguments, c.limited);
        EXPECT_EQ(result.exit_status, 1) << result.err;
        EXPECT_NE(without_line_breaks(result.err).find(c.err_holds), std::string::npos) << result.err;
        EXPECT_TRUE(read_file(path("image.bin")) == image) << "the image was written";
        if (c.not_written != nullptr) {
            EXPECT_FALSE(path_exists(path(c.not_written)));
        }
    }
    // The DOS front counts the refusal as the failed option it is.
    ProgramResult counted = run(QUILX_BINARY, {"/err", "image.bin", "/oem1", "z64.bin"});
    EXPECT_NE(counted.err.find("!!! Combine OEM1 have some error."), std::string::npos) << counted.err;
    // And without /err the run goes on to its end: the image stays as it was.
    ProgramResult plain = run(QUILX_BINARY, {"image.bin", "/oem1", "z64.bin"});
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_TRUE(read_file(path("image.bin")) == image);
}

TEST_F(ExpansionLimit, TheBuildRefusesFieldsItWouldOtherwiseTakeForSomethingElse)
{
    const Bytes sound_cpu = make_checked_member(0x4001, pattern_bytes(0x800, 3), "cpu.bin");
    write_file(path("image.bin"), image_with({sound_cpu}));
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        std::string err_holds;
    };
    const std::vector<Case> cases = {
        {"large_image not a boolean", [](Json& m) { m["image"]["large_image"] = "yes"; },
         "field \"large_image\" is no boolean (true or false)"},
        {"a bitmap on CPU code",
         [](Json& m) { entry_of_row(m, 1)["bitmap"] = entry_of_row(m, 1)["file"]; },
         "member 2 (row 1, cpucode): a \"bitmap\" is the picture of a logo or an EPA pattern: kind \"cpucode\" has "
         "none"},
        {"a name of 231 bytes", [](Json& m) { entry_of_row(m, 1)["name"] = std::string(231, 'n'); },
         "member 2 (row 1, cpucode): its name is 231 bytes long; a member's header holds at most 230"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string folder = "folder" + std::to_string(i);
        unpack_and_edit("image.bin", folder, c.edit);
        ProgramResult result = run(QUILX_BUILD_BINARY, {folder, "out.bin"}, false);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find(c.err_holds), std::string::npos) << result.err;
        EXPECT_FALSE(path_exists(path("out.bin")));
    }
    // A name of 230 bytes is stored whole.
    unpack_and_edit("image.bin", "whole", [](Json& m) { entry_of_row(m, 1)["name"] = std::string(230, 'n'); });
    ProgramResult built = run(QUILX_BUILD_BINARY, {"whole", "out.bin"}, false);
    ASSERT_EQ(built.exit_status, 0) << built.err;
    ProgramResult facts = run(QUILX_INSPECT_BINARY, {"out.bin"}, false);
    EXPECT_NE(facts.out.find("\"" + std::string(230, 'n') + "\""), std::string::npos);
}

TEST_F(ExpansionLimit, ListingsShowSoundFiguresForAnySizeAndRowCount)
{
    // A member claiming 0xFFFFFFFF bytes: its size is no negative figure.
    write_file(path("claim.bin"), image_with({bomb_member(0x4013, 1, 0xFFFFFFFF)}));
    ProgramResult listed = run(QUILX_BINARY, {"claim.bin", "/d"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_NE(listed.out.find("FFFFFFFFh(4194304.00K)"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("-0.00K"), std::string::npos);

    // 10,001 members: the rows of five digits stay in the table's columns.
    std::vector<Bytes> members(10001, make_checked_member(0x4029, {0x5A}, "m"));
    write_file(path("many.bin"), image_with(members, 0x100000));
    ProgramResult table = run(QUILX_INSPECT_BINARY, {"--text", "many.bin"}, false);
    ASSERT_EQ(table.exit_status, 0) << table.err;
    std::vector<std::size_t> position_columns;
    for (std::size_t start = 0, end = 0; (end = table.out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = table.out.substr(start, end - start);
        if (line.rfind("Row", 0) == 0) {
            position_columns.push_back(line.find("Position"));
        } else if (line.rfind(" 9999", 0) == 0 || line.rfind("10000", 0) == 0) {
            position_columns.push_back(line.find("0x"));
        }
    }
    ASSERT_EQ(position_columns.size(), 3u) << table.out.substr(0, 400);
    EXPECT_EQ(position_columns[0], position_columns[1]);
    EXPECT_EQ(position_columns[0], position_columns[2]);
}

}  // namespace
