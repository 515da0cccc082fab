#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image/boot_marker.h"
#include "image/layout.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

// The record as the image holds it: the marker, then its words at distances 8, 12 and 33; every
// other byte of the record keeps what was there, and the layout reads the words back.
TEST(BootMarker, WritesTheMarkerAndItsWordsWhereTheLayoutReadsThem)
{
    constexpr std::uint32_t size = 0x80000;
    constexpr std::uint32_t last_bank = size - 0x10000;
    constexpr std::uint32_t position = last_bank + 0x1234;
    Bytes image = blank_image(size);
    put_member(image, 0, make_stored_member(system_bios_segment, 0x4000, "system.bin", 3));
    ASSERT_TRUE(write_boot_marker(image, position, BootMarkerWords{0xF00F, 0x9ABC, 0xE807}));

    EXPECT_EQ(std::string(image.begin() + position, image.begin() + position + 6), "*BBSS*");
    EXPECT_EQ(read_le16(image.data() + position + 8), 0xF00F);
    EXPECT_EQ(read_le16(image.data() + position + 12), 0x9ABC);
    EXPECT_EQ(read_le16(image.data() + position + 33), 0xE807);
    for (std::uint32_t d : {6u, 7u, 10u, 11u, 14u, 32u, 35u}) {
        EXPECT_EQ(image[position + d], 0xFF) << "distance " << d;
    }
    EXPECT_EQ(image[position - 1], 0xFF);

    ImageLayout layout;
    ASSERT_EQ(find_image_layout(image, layout), LayoutStatus::found);
    EXPECT_TRUE(layout.boot_marker_found);
    EXPECT_EQ(layout.boot_marker_position, position);
    EXPECT_EQ(layout.area_end, last_bank + 0x9000);
    EXPECT_TRUE(layout.banked_boot_block);
    EXPECT_EQ(layout.checksum_block, last_bank + 0xF000);
}

// A record that would pass the end of the image is not written, not even in part.
TEST(BootMarker, RecordPassingTheImageEndIsNotWritten)
{
    constexpr std::uint32_t size = 0x20000;
    struct Case {
        std::uint64_t position;
        bool written;
    };
    const Case cases[] = {
        {size - 35, true},
        {size - 34, false},
        {size - 6, false},
        {size, false},
        {std::uint64_t{1} << 40, false},
    };
    for (const Case& c : cases) {
        Bytes image = blank_image(size);
        EXPECT_EQ(write_boot_marker(image, c.position, BootMarkerWords{1, 2, 3}), c.written) << c.position;
        EXPECT_EQ(image == blank_image(size), !c.written) << c.position;
    }
}

}  // namespace
