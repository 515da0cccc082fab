// The repack and the best packing of a build, in the library: the bytes do not depend on the
// number of threads, and a member whose data does not come back cleanly is left as it is.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "folder/folder_build.h"
#include "folder/repack.h"
#include "folder/unpack.h"
#include "lzh/member_header.h"
#include "reports/inspection.h"
#include "support/codec_inputs.h"
#include "support/fixtures.h"

namespace {

using MemoryFolder = std::map<std::string, Bytes>;

// An option ROM of code-like bytes, blocks of 512 bytes, with its own device id.
Bytes code_rom(std::mt19937& random, std::uint8_t blocks, std::uint16_t device)
{
    Bytes rom = codec_inputs::code(random, std::size_t{blocks} * 512);
    seal_option_rom(rom, 0x1234, device);
    return rom;
}

// The fixture image unpacked in memory, with new PCI entries for the ROMs.
struct FolderWithAdds {
    Manifest manifest;
    MemoryFolder files;
};

FolderWithAdds folder_with_adds(const Bytes& image, const std::vector<Bytes>& roms)
{
    UnpackPlan plan = plan_unpack(image, inspect_image(image), "test");
    FolderWithAdds folder{plan.manifest, {}};
    folder.files[folder.manifest.base] = image;
    for (UnpackFile& file : plan.files) {
        folder.files[file.name] = std::move(file.bytes);
    }
    for (std::size_t i = 0; i < roms.size(); ++i) {
        ManifestEntry entry;
        entry.kind = "pci";
        entry.file = "rom" + std::to_string(i) + ".bin";
        folder.files[*entry.file] = roms[i];
        folder.manifest.members.push_back(entry);
    }
    return folder;
}

BuiltImage build(const FolderWithAdds& folder, const BuildOptions& options)
{
    return build_image_from_folder(
        folder.manifest,
        [&folder](const std::string& name) {
            auto found = folder.files.find(name);
            return found == folder.files.end() ? FolderFile{std::nullopt, "missing"} : FolderFile{found->second, {}};
        },
        options);
}

TEST(FolderRepack, TheBuildAndItsRepackGiveTheSameBytesOnOneThreadAndOnSeveral)
{
    std::mt19937 random(17);
    std::vector<Bytes> roms;
    for (std::uint16_t device = 1; device <= 5; ++device) {
        roms.push_back(code_rom(random, static_cast<std::uint8_t>(8 * device), device));
    }
    FolderWithAdds folder = folder_with_adds(image_large(), roms);
    for (BuildOptions options :
         {BuildOptions{true, false, 0}, BuildOptions{false, true, 0}, BuildOptions{true, true, 0}}) {
        SCOPED_TRACE(std::string(options.best ? "best " : "") + (options.repack ? "repack" : ""));
        BuiltImage alone = build(folder, options);
        options.helpers = 4;
        BuiltImage shared = build(folder, options);
        ASSERT_TRUE(alone.image && shared.image) << alone.problem << shared.problem;
        EXPECT_TRUE(*alone.image == *shared.image);
        ImageInspection inspection = inspect_image(*alone.image);
        EXPECT_EQ(inspection.members.size(), inspect_image(image_large()).members.size() + roms.size());
        EXPECT_TRUE(inspection.problems.empty()) << problem_words(inspection.problems.front());
        if (options.repack) {
            ASSERT_TRUE(alone.repack && shared.repack);
            EXPECT_EQ(repack_room_lines(alone.repack->room), repack_room_lines(shared.repack->room));
        }
    }
}

// A repack planned over a corrupted member leaves its bytes and names it; the others shrink.
TEST(FolderRepack, AMemberThatDoesNotExpandCleanlyIsLeftAsItIsAndNamed)
{
    std::mt19937 random(5);
    FolderWithAdds folder = folder_with_adds(image_large(), {code_rom(random, 64, 1), code_rom(random, 64, 2)});
    BuiltImage built = build(folder, {});
    ASSERT_TRUE(built.image) << built.problem;
    Bytes image = *built.image;
    ImageInspection before = inspect_image(image);
    ASSERT_GE(before.members.size(), 2u);
    const InspectedMember& damaged = before.members[before.members.size() - 2];
    // A byte inside the packed data, past the first block's tables, flipped: the CRC does not hold.
    std::uint32_t inside =
        damaged.position + static_cast<std::uint32_t>(header_length(damaged.header)) + damaged.header.packed_size / 2;
    image[inside] ^= 0x40;
    Bytes damaged_span(image.begin() + damaged.position, image.begin() + damaged.position + damaged.span);

    RepackReport report = repack_image(image, 2);
    ASSERT_EQ(report.room.refusal, "");
    const std::vector<MemberRoom>& members = report.room.members;
    ASSERT_EQ(members.size(), before.members.size());
    const MemberRoom& left = members[members.size() - 2];
    EXPECT_EQ(left.row, damaged.row);
    EXPECT_EQ(left.end, RepackEnd::left);
    EXPECT_EQ(left.reason.rfind("it does not expand cleanly", 0), 0u) << left.reason;
    EXPECT_EQ(members.back().end, RepackEnd::smaller);
    EXPECT_TRUE(Bytes(image.begin() + damaged.position, image.begin() + damaged.position + damaged.span) ==
                damaged_span);
    std::vector<std::string> lines = repack_room_lines(report.room);
    EXPECT_NE(lines[members.size() - 2].find("left as it is: it does not expand cleanly"), std::string::npos);
}

// Closing the chain up fills the bytes behind it with 0xFF: where they are not free space, the
// repack is refused as a whole and nothing is written.
TEST(FolderRepack, ARepackThatWouldOverwriteBytesBehindTheChainIsRefused)
{
    std::mt19937 random(9);
    FolderWithAdds clean = folder_with_adds(image_large(), {code_rom(random, 32, 1)});
    BuiltImage added = build(clean, {});
    ASSERT_TRUE(added.image) << added.problem;
    ImageInspection inspection = inspect_image(*added.image);
    ASSERT_TRUE(inspection.free_space.found);
    std::uint32_t free = inspection.free_space.position;
    const std::vector<std::pair<std::string, std::uint32_t>> plants = {
        {"a byte in the free space", free + 0x11},
        {"no member where the chain ends", free},
    };
    for (const auto& [what, position] : plants) {
        SCOPED_TRACE(what);
        Bytes image = *added.image;
        image[position] = 0x00;
        Bytes planted = image;
        RepackReport report = repack_image(image, 0);
        EXPECT_FALSE(report.room.refusal.empty());
        EXPECT_TRUE(report.room.members.empty());
        EXPECT_FALSE(report.changed);
        EXPECT_TRUE(image == planted);
        EXPECT_EQ(measure_repack_room(planted, inspect_image(planted), 0).refusal, report.room.refusal);

        FolderWithAdds folder = folder_with_adds(planted, {});
        BuiltImage built = build(folder, BuildOptions{false, true, 0});
        EXPECT_FALSE(built.image);
        EXPECT_EQ(built.problem, "--repack: " + report.room.refusal);
    }
}

}  // namespace
