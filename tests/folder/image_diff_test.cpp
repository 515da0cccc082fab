// The byte ranges of a diff: bytes that differ outside the members and the checksum bytes make
// ranges, joined across no more than 16 equal bytes and split where the region changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/image_diff.h"
#include "reports/inspection.h"
#include "support/fixtures.h"

namespace {

struct RangeCase {
    const char* what;
    std::vector<std::uint32_t> changed;  // offsets into the area's free space
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // the same offsets
};

class DiffRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DiffRanges, JoinsBytesApartByNoMoreThanSixteen)
{
    Bytes image = image_large();
    ImageInspection inspection = inspect_image(image);
    std::uint32_t middle = inspection.layout.area_start + 0x1000;
    Bytes changed = image;
    for (std::uint32_t offset : GetParam().changed) {
        changed[middle + offset] ^= 0x5A;
    }
    ImageDiff diff = diff_images(image, inspection, changed, inspect_image(changed));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const ByteRange& range : diff.ranges) {
        EXPECT_EQ(range.region, "compressed_area");
        found.emplace_back(range.start - middle, range.end - middle);
    }
    EXPECT_EQ(found, GetParam().ranges) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, DiffRanges,
    ::testing::Values(RangeCase{"one byte", {0}, {{0, 1}}},
                      RangeCase{"fifteen equal bytes between", {0, 16}, {{0, 17}}},
                      RangeCase{"sixteen equal bytes between", {0, 17}, {{0, 18}}},
                      RangeCase{"seventeen equal bytes between", {0, 18}, {{0, 1}, {18, 19}}},
                      RangeCase{"a run past a block of 64", {3, 60, 70, 200}, {{3, 4}, {60, 71}, {200, 201}}}));

TEST(DiffRangesAcross, TheBootBlockStartSplitsARangeAndMembersAreNotRanges)
{
    Bytes image = image_large();  // its area runs on into the boot block
    ImageInspection inspection = inspect_image(image);
    auto end = static_cast<std::uint32_t>(image.size() - boot_block_size);
    ASSERT_TRUE(inspection.system_bios.has_value());
    Bytes changed = image;
    changed[end - 3] ^= 1;
    changed[end + 2] ^= 1;
    changed[inspection.system_bios->position + 40] ^= 1;  // inside the system BIOS member
    ImageDiff diff = diff_images(image, inspection, changed, inspect_image(changed));
    ASSERT_EQ(diff.ranges.size(), 2U);
    EXPECT_EQ(diff.ranges[0].start, end - 3);
    EXPECT_EQ(diff.ranges[0].end, end - 2);
    EXPECT_EQ(diff.ranges[0].region, "compressed_area");
    EXPECT_EQ(diff.ranges[1].start, end + 2);
    EXPECT_EQ(diff.ranges[1].end, end + 3);
    EXPECT_EQ(diff.ranges[1].region, "boot_block");
}

}  // namespace
