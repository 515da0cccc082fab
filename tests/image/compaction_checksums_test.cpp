/*
 * Checks that removing a member closes the gap in an image, and that the checksum fix-up leaves
 * the right sums behind. The compaction tests build an image from generated members, remove one
 * through the fixture, and compare the result with a second image built as if the member had never
 * been there. The checksum tests write an image to the scratch file, read its layout back from
 * there, run the fix-up on a copy and recompute both sums independently. Image and layout must
 * belong together, so the file is written before the layout is looked up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/checksums.h"
#include "image/compaction.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"

namespace {

// A 128 KiB image with the system BIOS at 0, components from 0x10000 and area_end 0x1A000.
constexpr std::uint32_t small_size = 0x20000;
constexpr std::uint32_t small_area_start = 0x10000;
constexpr std::uint32_t small_area_end = 0x1A000;

// The scratch file is the link between the steps: compacted and the checksum tests write it, while
// layout_of_file and chain_segments read it back.
struct CompactionAndChecksums : ScratchDirectory {
    std::string image_path() const { return path("image.bin"); }

    ImageLayout layout_of_file()
    {
        ImageLayout layout;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and so need a
        // void function. After a failure the layout is still returned, so callers assert on the
        // fields they depend on.
        EXPECT_EQ(find_image_layout(read_file(image_path()), layout), LayoutStatus::found);
        return layout;
    }

    // Writes the image, removes the member of span bytes at position and gives the image back.
    Bytes compacted(const Bytes& image, std::uint32_t position, std::uint32_t span, std::uint32_t area_end)
    {
        Bytes compacted_image = image;
        compact_members(compacted_image, position, span, area_end);
        write_file(image_path(), compacted_image);
        return compacted_image;
    }
};

// Places the members one after another from position; gives the position behind the last.
std::uint32_t put_chain(Bytes& image, std::uint32_t position, const std::vector<Bytes>& members)
{
    // Each put_member result is the start of the next member, so the chain has no gaps. An empty
    // list gives position back unchanged.
    for (const Bytes& member : members) {
        position = put_member(image, position, member);
    }
    return position;
}

std::uint32_t span_of(const Bytes& member)
{
    return static_cast<std::uint32_t>(member.size());
}

TEST_F(CompactionAndChecksums, ReleasingTheLastMemberFillsFreeSpaceUpToAreaEndAndMovesNothing)
{
    Bytes a = make_stored_member(0x4000, 0x300, "a.bin", 1);
    Bytes b = make_stored_member(0x4080, 0x700, "b.bin", 2);
    Bytes image = small_image();
    std::uint32_t last = put_chain(image, small_area_start, {a});
    put_member(image, last, b);
    image[small_area_end] = 0x00;  // just beyond the area: must stay

    Bytes expected = small_image();
    put_chain(expected, small_area_start, {a});
    // The fill byte is 0xFF, so a fill running one byte past area_end would overwrite this 0 and
    // show up in the comparison.
    expected[small_area_end] = 0x00;

    EXPECT_TRUE(same_bytes(compacted(image, last, span_of(b), small_area_end), expected));
}

// The members have unequal, partly odd sizes, so a move that rounds lengths or uses the wrong span
// misplaces c or d. The expected image keeps the tail behind d as small_image made it, so the
// freed bytes there must be filled again.
TEST_F(CompactionAndChecksums, ReleasingAMiddleMemberMovesEveryLaterMemberDownByteForByte)
{
    Bytes a = make_stored_member(0x4000, 0x300, "a.bin", 1);
    Bytes b = make_stored_member(0x4080, 0x711, "b.bin", 2);
    Bytes c = make_stored_member(0x4086, 0x1234, "c.bin", 3);
    Bytes d = make_stored_member(0x4011, 0x55, "d.bin", 4);
    Bytes image = small_image();
    put_chain(image, small_area_start, {a, b, c, d});

    Bytes expected = small_image();
    put_chain(expected, small_area_start, {a, c, d});

    EXPECT_TRUE(same_bytes(compacted(image, small_area_start + span_of(a), span_of(b), small_area_end), expected));
    EXPECT_EQ(chain_segments(image_path()), (std::vector<std::uint16_t>{0x4000, 0x4086, 0x4011}));
}

// The gap is only as wide as the small member, little more than 0x100 bytes, while the members
// moved into it hold 0x18000 and 0x21000 bytes. Source and target therefore overlap, and a length
// kept in 16 bits would cut the move short.
TEST_F(CompactionAndChecksums, MembersOf64KiBAndMoreMoveWholeOverTheirOwnBytes)
{
    // 1 MiB image, chain origin 0x80000, components from 0x90000, area_end 0xFE000.
    constexpr std::uint32_t size = 0x100000;
    constexpr std::uint32_t area_start = 0x90000;
    constexpr std::uint32_t area_end = 0xFE000;
    Bytes small = make_stored_member(0x4000, 0x100, "small.bin", 1);
    Bytes big = make_stored_member(0x4001, 0x18000, "big.bin", 2);
    Bytes bigger = make_stored_member(0x4002, 0x21000, "bigger.bin", 3);
    Bytes image = large_image(size, 0x80000);
    put_chain(image, area_start, {small, big, bigger});

    Bytes expected = large_image(size, 0x80000);
    put_chain(expected, area_start, {big, bigger});

    EXPECT_TRUE(same_bytes(compacted(image, area_start, span_of(small), area_end), expected));
    EXPECT_EQ(chain_segments(image_path()), (std::vector<std::uint16_t>{0x4001, 0x4002}));
}

TEST_F(CompactionAndChecksums, AreaEndAtOrBelowTheGapLimitsMovingAndFilling)
{
    Bytes a = make_stored_member(0x4000, 0x300, "a.bin", 1);
    Bytes b = make_stored_member(0x4080, 0x300, "b.bin", 2);
    Bytes image = small_image();
    put_chain(image, small_area_start, {a, b});

    // The area ends inside the removed member: nothing moves, the member's bytes below
    // area_end become free space.
    std::uint32_t inside = small_area_start + 0x100;
    // Starting from the input image states that the rest of a from 0x10100 on, and the whole of b,
    // keep their bytes.
    Bytes expected = image;
    std::fill(expected.begin() + small_area_start, expected.begin() + inside, 0xFF);
    EXPECT_TRUE(same_bytes(compacted(image, small_area_start, span_of(a), inside), expected));

    // The area ends at the member: nothing at all changes.
    EXPECT_TRUE(same_bytes(compacted(image, small_area_start, span_of(a), small_area_start), image));
}

TEST_F(CompactionAndChecksums, HeaderWhoseSpanPassesTheEndOfTheFileEndsTheMoving)
{
    Bytes a = make_stored_member(0x4000, 0x300, "a.bin", 1);
    Bytes b = make_stored_member(0x4080, 0x500, "b.bin", 2);
    Bytes damaged = make_stored_member(0x4086, 0x40, "damaged.bin", 3);
    // The size is patched after the member is built: 0x7FFFFFF0 bytes reach far beyond the
    // 0x20000-byte image, though the member itself is short.
    write_le32(damaged.data() + member_field::packed_size, 0x7FFFFFF0);
    Bytes image = small_image();
    put_chain(image, small_area_start, {a, b, damaged});

    Bytes expected = small_image();
    // Only b is expected to survive. The damaged member is not moved, and its old bytes become
    // free space along with the rest up to area_end.
    put_chain(expected, small_area_start, {b});

    EXPECT_TRUE(same_bytes(compacted(image, small_area_start, span_of(a), small_area_end), expected));
}

// The checksum bytes after fix_image_checksums, and what they must be.
struct ChecksumCase {
    const char* name;
    std::uint32_t size;
    std::uint32_t chain_origin;  // 0: the 128 KiB layout with the system BIOS at 0
    std::uint16_t checksum_word;
    std::uint32_t checksum_block;
    // True when the word at size - 0x1FAC lies below checksum_block + 0xFFE, where the byte sum
    // ends. In a 0x20000 image the word is at 0x1E054: inside for block 0x1F000 (end 0x1FFFE),
    // outside for 0x16000 (end 0x16FFE).
    bool word_in_byte_range;
};

// In the small rows the block is 0x10000 plus the word, so 0x6000 gives 0x16000. In the banked
// rows the last hex digit picks the 64 KiB bank and the block sits at 0xF000 in it, so 0x600E
// gives 0xEF000.
const ChecksumCase checksum_cases[] = {
    {"SmallWordInside", 0x20000, 0, 0xF000, 0x1F000, true},
    {"SmallWordOutside", 0x20000, 0, 0x6000, 0x16000, false},
    {"LargeBankedWordInside", 0x100000, 0x80000, 0xF00F, 0xFF000, true},
    {"LargeBankedWordOutside", 0x100000, 0x80000, 0x600E, 0xEF000, false},
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ChecksumCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class ChecksumFixUp : public CompactionAndChecksums, public ::testing::WithParamInterface<ChecksumCase> {};

Bytes checksum_test_image(const ChecksumCase& c)
{
    Bytes image =
        c.chain_origin == 0 ? small_image(c.checksum_word) : large_image(c.size, c.chain_origin, c.checksum_word);
    if (c.chain_origin != 0) {
        // Bytes before the chain are not summed. They hold no '-', so they never read "-LH" and
        // the chain origin stays where the system BIOS member is.
        Bytes before_chain = pattern_bytes(c.chain_origin, 9);
        std::replace(before_chain.begin(), before_chain.end(), std::uint8_t{'-'}, std::uint8_t{'+'});
        put_bytes(image, 0, before_chain);
    }
    std::uint32_t area_start = c.chain_origin + 0x10000;
    put_chain(image, area_start,
              {make_stored_member(0x4000, 0x2345, "a.bin", 5), make_stored_member(0x4080, 0x777, "b.bin", 6)});
    // The pair starts with a difference of 0x95 - 0x21 = 0x74, which the fix-up has to preserve.
    image[c.checksum_block + 0xFFE] = 0x21;
    image[c.checksum_block + 0xFFF] = 0x95;
    write_le16(image.data() + c.size - 0x1FAC, 0x1357);
    return image;
}

// Sums the bytes from first up to but not including end, modulo 256.
unsigned byte_sum(const Bytes& image, std::uint32_t first, std::uint32_t end)
{
    unsigned sum = 0;
    for (std::uint32_t i = first; i < end; ++i) {
        sum += image[i];
    }
    return sum & 0xFF;
}

// Sums little-endian words from first to the end of the image, modulo 0x10000. A single byte left
// over at the end is ignored.
unsigned word_sum(const Bytes& image, std::uint32_t first)
{
    unsigned sum = 0;
    for (std::uint32_t i = first; i + 1 < image.size(); i += 2) {
        sum += read_le16(image.data() + i);
    }
    return sum & 0xFFFF;
}

TEST_P(ChecksumFixUp, BytePairAndWordHoldTheirInvariants)
{
    const ChecksumCase& c = GetParam();
    Bytes before = checksum_test_image(c);
    write_file(image_path(), before);
    ImageLayout layout = layout_of_file();
    ASSERT_EQ(layout.checksum_block, c.checksum_block);
    ASSERT_EQ(layout.chain_origin, c.chain_origin);

    Bytes after = before;
    fix_image_checksums(after, layout);

    std::uint32_t sum_byte = c.checksum_block + 0xFFE;
    std::uint32_t word = c.size - 0x1FAC;
    // The 8-bit sum is taken before the word changes: inside its range the old word counts.
    unsigned expected_sum = byte_sum(after, c.chain_origin, sum_byte);
    if (c.word_in_byte_range) {
        // Swaps the new word's bytes for the old ones in the sum. The subtraction may wrap below
        // zero, which does no harm because only the low 8 bits are kept.
        expected_sum = (expected_sum - after[word] - after[word + 1] + before[word] + before[word + 1]) & 0xFF;
    }
    EXPECT_EQ(after[sum_byte], expected_sum);
    EXPECT_EQ(static_cast<std::uint8_t>(after[sum_byte + 1] - after[sum_byte]),
              static_cast<std::uint8_t>(before[sum_byte + 1] - before[sum_byte]));
    // This sum also covers the byte pair, so the word has to be worked out after the pair has its
    // final value.
    EXPECT_EQ(word_sum(after, c.chain_origin), 0u);

    // Nothing else changes.
    for (std::uint32_t i : {sum_byte, sum_byte + 1, word, word + 1}) {
        // Takes over the four bytes that may differ, so the comparison below covers the whole
        // remaining image.
        before[i] = after[i];
    }
    EXPECT_TRUE(same_bytes(after, before));
}

// GoogleTest accepts only letters, digits and underscores in these names, so the names in
// checksum_cases must keep to them and be unique.
std::string checksum_case_name(const ::testing::TestParamInfo<ChecksumCase>& case_info)
{
    return case_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChecksumFixUp, ::testing::ValuesIn(checksum_cases), checksum_case_name);

TEST_F(CompactionAndChecksums, WithoutBootMarkerOnlyTheWordIsFixed)
{
    Bytes before = small_image();
    std::uint32_t marker = small_size - 0x10000 + marker_distance;
    // Wipes the marker so that the lookup yields a layout without a checksum block.
    std::fill(before.begin() + marker, before.begin() + marker + 6, 0x00);
    put_member(before, small_area_start, make_stored_member(0x4000, 0x2345, "a.bin", 5));
    write_file(image_path(), before);
    ImageLayout layout = layout_of_file();
    ASSERT_FALSE(layout.boot_marker_found);

    Bytes after = before;
    fix_image_checksums(after, layout);

    EXPECT_EQ(word_sum(after, 0), 0u);
    std::uint32_t word = small_size - 0x1FAC;
    // Only the word is taken over here, so a change to any byte pair would fail the comparison.
    before[word] = after[word];
    before[word + 1] = after[word + 1];
    EXPECT_TRUE(same_bytes(after, before));
}

}  // namespace
