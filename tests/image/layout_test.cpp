/*
 * Builds BIOS images in memory, some sound and some damaged, and checks what the layout finder,
 * the member walk and the room check for new members make of them. The layout cases pair an image
 * with the offsets expected of it, and one loop runs them all through the fixture's find, which
 * fills the shared layout that the expectations then read. The walk is tested on its own, at
 * positions where members were planted or the image was left blank.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "image/chain.h"
#include "image/layout.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

// An image and the layout expected of it. checksum_block is compared only when a boot marker was
// found, so its value does not matter in a case without one.
struct LayoutCase {
    const char* what;
    Bytes image;
    std::uint32_t area_start;
    std::uint32_t area_end;
    std::uint32_t system_bios_offset;
    std::uint32_t chain_origin;
    bool banked;
    std::uint32_t checksum_block;
};

// A system BIOS member with a 7-character name (header_size 0x20) and packed_size bytes.
Bytes bios_member(std::uint32_t packed_size)
{
    MemberSpec fields;
    fields.segment = system_bios_segment;
    fields.name = "sys.bin";
    fields.data = Bytes(packed_size, 0x11);
    return make_member(fields);
}

// The marker goes 0x40 into the last 64 KiB bank, and its words count from the start of that bank:
// for size 0x20000 the checksum block is 0x10000 + 0xF000 = 0x1F000 and the area ends at 0x10000 +
// 0xA000 = 0x1A000.
Bytes small_image_with_bios(std::uint32_t size, std::uint32_t packed_size)
{
    Bytes image = blank_image(size);
    put_member(image, 0, bios_member(packed_size));
    put_boot_marker(image, size - 0x10000 + 0x40, 0xF000, 0xA000);
    return image;
}

std::vector<LayoutCase> layout_cases()
{
    std::vector<LayoutCase> cases;
    cases.push_back(
        {"bios at 0, short span", small_image_with_bios(0x20000, 0x8000), 0x10000, 0x1A000, 0, 0, false, 0x1F000});
    // The packed data alone fills 64 KiB, so with its header the member runs past 0x10000 and the
    // area has to start later, at 0x10024.
    cases.push_back({"bios at 0, span past 64 KiB", small_image_with_bios(0x20000, 0x10000), 0x10024, 0x1A000, 0, 0,
                     false, 0x1F000});
    {
        // The member at 0 is not a system BIOS, so the area starts at 0 and ends at 0x20000, not
        // at the marker's 0x3A000; the checksum block still follows the marker.
        Bytes image = blank_image(0x40000);
        put_member(image, 0, make_stored_member(0x4000, 0x100));
        put_boot_marker(image, 0x30040, 0xF000, 0xA000);
        cases.push_back({"components from 0", image, 0, 0x20000, 0x20000, 0, false, 0x3F000});
    }
    {
        Bytes image = blank_image(0x20000);
        put_member(image, 0, bios_member(0x100));
        cases.push_back({"no marker", image, 0x10000, 0xB000, 0, 0, false, 0});
    }
    {
        Bytes image = small_image_with_bios(0x20000, 0x100);
        put_boot_marker(image, 0x00200, 0xE000, 0x8000);  // the lower bank wins
        cases.push_back({"marker in both halves", image, 0x10000, 0x8000, 0, 0, false, 0xE000});
    }
    {
        Bytes image = small_image_with_bios(0x20000, 0x100);
        // The word at distance 12 would lie at 0xFFF4 + 12 = 0x10000, in the next bank, so this
        // marker is passed over and the one at 0x10040 counts.
        put_boot_marker(image, 0x0FFF4, 0xE000, 0x8000);  // its words would pass the bank
        cases.push_back({"marker too near the bank end", image, 0x10000, 0x1A000, 0, 0, false, 0x1F000});
    }
    cases.push_back({"large, banked checksum", image_large(0x80000, 0x40000, 0x600E, 0xE000), 0x50000, 0x7E000, 0x40000,
                     0x40000, true, 0x6F000});
    // Differs from the case before only in the checksum word: 0x6000 is a plain offset into the
    // last bank, 0x70000 + 0x6000 = 0x76000, while 0x600E selects the banked form and a block in
    // the bank below.
    cases.push_back({"large, plain checksum", image_large(0x80000, 0x40000, 0x6000, 0xE000), 0x50000, 0x7E000, 0x40000,
                     0x40000, false, 0x76000});
    {
        Bytes image = image_large(0x80000, 0x40000, 0x600E, 0xE000);
        std::memcpy(image.data() + 0x40002, "-LH0-", 5);  // the search ignores case
        cases.push_back({"large, capital method", image, 0x50000, 0x7E000, 0x40000, 0x40000, true, 0x6F000});
    }
    return cases;
}

// Each test gets a fresh layout, but the cases of one test share it, so find_image_layout must set
// every compared field anew or a value from the case before remains.
struct ImageFile : ScratchDirectory {
    ImageLayout layout;
    LayoutStatus find(const Bytes& image)
    {
        return find_image_layout(image, layout);
    }
};

TEST_F(ImageFile, FindsTheLayoutOfEachKindOfImage)
{
    for (const LayoutCase& c : layout_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(find(c.image), LayoutStatus::found);
        EXPECT_EQ(layout.area_start, c.area_start);
        EXPECT_EQ(layout.area_end, c.area_end);
        EXPECT_EQ(layout.system_bios_offset, c.system_bios_offset);
        EXPECT_EQ(layout.chain_origin, c.chain_origin);
        EXPECT_EQ(layout.banked_boot_block, c.banked);
        if (layout.boot_marker_found) {
            EXPECT_EQ(layout.checksum_block, c.checksum_block);
        }
    }
}

TEST_F(ImageFile, RefusesShortImagesAndLargeImagesWithoutMembers)
{
    // One byte short of 0x20000, the smallest size accepted in these tests.
    EXPECT_EQ(find(blank_image(0x1FFFF)), LayoutStatus::too_small);
    EXPECT_EQ(find(blank_image(0x80000)), LayoutStatus::no_member);
}

TEST_F(ImageFile, ReadsTheImageFlagBit)
{
    Bytes image = small_image_with_bios(0x20000, 0x100);
    // Two bits are set, yet the expected value is 1: a single bit is taken, not the whole byte.
    image[0x20000 - 0x1FA6] = 0x03;
    find(image);
    EXPECT_EQ(layout.image_flag_bit, 1);
}

TEST_F(ImageFile, WalkTellsMembersFreeSpaceForeignBytesAndDamage)
{
    Bytes image = blank_image(0x20000);
    std::uint32_t second = put_member(image, 0x100, make_stored_member(0x4000, 0x40));
    Bytes capitals = make_stored_member(0x4001, 0x40);
    // Unlike the layout search, the walk takes the method name in small letters only, so this
    // otherwise whole member is reported as no_member.
    std::memcpy(capitals.data() + 2, "-LH0-", 5);
    put_member(image, second, capitals);
    Bytes free_marked = make_stored_member(0x4002, 0x10);
    // Offset 7 of the header holds the packed size; all ones there marks the place as free space
    // although a header precedes it.
    write_le32(free_marked.data() + 7, 0xFFFFFFFF);
    put_member(image, 0x1000, free_marked);
    Bytes too_long = make_stored_member(0x4003, 0x10);
    // 0x2000 + 0x1FF00 already passes the image end at 0x20000.
    write_le32(too_long.data() + 7, 0x1FF00);
    put_member(image, 0x2000, too_long);
    Bytes wrapping = make_stored_member(0x4004, 0x10);
    // In 32 bits 0x3000 + 0xFFFFFFF0 wraps to 0x2FF0, which would look like an end inside the
    // image; the walk must still report damage.
    write_le32(wrapping.data() + 7, 0xFFFFFFF0);
    put_member(image, 0x3000, wrapping);
    const Bytes& stream = image;

    ChainStep first = walk_members(stream, 0x100);
    EXPECT_EQ(first.entry, ChainEntry::member);
    EXPECT_EQ(first.span, second - 0x100);
    EXPECT_EQ(first.header.load_segment, 0x4000);
    EXPECT_EQ(walk_members(stream, second).entry, ChainEntry::no_member);
    EXPECT_EQ(walk_members(stream, 0x1000).entry, ChainEntry::free_space);
    EXPECT_EQ(walk_members(stream, 0x1800).entry, ChainEntry::free_space);
    EXPECT_EQ(walk_members(stream, 0x2000).entry, ChainEntry::damaged);
    EXPECT_EQ(walk_members(stream, 0x3000).entry, ChainEntry::damaged);
    // Only 0x10 bytes remain here, too few for a header, and the answer is free space, not damage.
    EXPECT_EQ(walk_members(stream, 0x1FFF0).entry, ChainEntry::free_space);
}

// A new member starts before the 0x40 bytes below area_end and ends within the area.
TEST(NewMemberRoom, StartsBeforeTheReserveAndEndsWithinTheArea)
{
    struct Case {
        std::uint64_t position;
        std::uint64_t length;
        std::uint32_t area_end;
        bool fits;
    };
    // The reserve begins at 0x8000 - 0x40 = 0x7FC0. Two cases guard against wrapping: 0x20 - 0x40
    // unsigned would give a huge limit and let position 0 in, and 0x7000 + 0xFFFFFFFF in 32 bits
    // would be 0x6FFF, seemingly inside the area.
    const Case cases[] = {
        {0x7FBF, 0x41, 0x8000, true},          // ends at area_end
        {0x7FBF, 0x42, 0x8000, false},         // one byte past it
        {0x7FC0, 1, 0x8000, false},            // starts in the reserve
        {0x1000, 0x100, 0x8000, true},
        {0, 0x10, 0x20, false},                // an area smaller than the reserve takes nothing
        {0x7000, 0xFFFFFFFFu, 0x8000, false},  // a length no area holds
    };
    for (const Case& c : cases) {
        EXPECT_EQ(new_member_fits(c.position, c.length, c.area_end), c.fits)
            << std::hex << c.position << " " << c.length;
    }
}

}  // namespace
