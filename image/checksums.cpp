#include "image/checksums.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/byte_order.h"

namespace {

constexpr std::uint32_t checksum_sum_end = 0xFFE;  // the sum covers the block up to here (exclusive)
constexpr std::uint32_t checksum_byte = 0xFFE;     // holds the sum
constexpr std::uint32_t checksum_partner = 0xFFF;  // moves by the same amount
constexpr std::uint32_t checksum_word_from_top = 0x1E054;

// The sums take eight bytes at a time: each word's bytes (or 16-bit words) are added in lanes
// of a 64-bit accumulator, which is folded into the total before a lane can carry into the next.
constexpr std::uint64_t word_bytes = 8;
constexpr std::uint64_t byte_lanes = 0x00FF00FF00FF00FFull;  // four 16-bit lanes of byte pairs
constexpr std::uint64_t byte_words_per_fold = 128;            // 128 * 2 * 255 < 0x10000
constexpr std::uint64_t word_lanes = 0x0000FFFF0000FFFFull;  // two 32-bit lanes of word pairs
constexpr std::uint64_t word_words_per_fold = 0x8000;         // 0x8000 * 2 * 0xFFFF < 2^32

unsigned folded_byte_lanes(std::uint64_t lanes)
{
    return static_cast<unsigned>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}

// The two sums are kept out of line: the fuzz build leaves them out of its comparison tracing by
// name, which an inlined copy in a caller would escape.

// The 8-bit sum of the bytes from first up to (not including) end, as far as the image goes.
[[gnu::noinline]] std::uint8_t byte_sum(ImageView image, std::uint64_t first, std::uint64_t end)
{
    end = std::min<std::uint64_t>(end, image.size());
    unsigned sum = 0;
    std::uint64_t i = first;
    while (i < end && end - i >= word_bytes) {
        std::uint64_t lanes = 0;
        for (std::uint64_t n = 0; n < byte_words_per_fold && end - i >= word_bytes; ++n, i += word_bytes) {
            std::uint64_t word = read_le64(image.data() + i);
            lanes += (word & byte_lanes) + ((word >> 8) & byte_lanes);
        }
        sum += folded_byte_lanes(lanes);
    }
    for (; i < end; ++i) {
        sum += image[static_cast<std::size_t>(i)];
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// The 16-bit sum of the little-endian words from first to the end of the image (an odd last
// byte is not counted).
[[gnu::noinline]] std::uint16_t word_sum(ImageView image, std::uint64_t first)
{
    const std::uint64_t size = image.size();
    std::uint64_t sum = 0;
    std::uint64_t i = first;
    while (i < size && size - i >= word_bytes) {
        std::uint64_t lanes = 0;
        for (std::uint64_t n = 0; n < word_words_per_fold && size - i >= word_bytes; ++n, i += word_bytes) {
            std::uint64_t word = read_le64(image.data() + i);
            lanes += (word & word_lanes) + ((word >> 16) & word_lanes);
        }
        sum += (lanes & 0xFFFFFFFF) + (lanes >> 32);
    }
    for (; i + 1 < size; i += 2) {
        sum += read_le16(image.data() + i);
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool byte_pair_inside(const ImageLayout& layout)
{
    std::uint64_t partner = static_cast<std::uint64_t>(layout.checksum_block) + checksum_partner;
    return layout.boot_marker_found && partner < layout.image_size;
}

struct BytePair {
    std::uint8_t sum = 0;
    std::uint8_t partner = 0;
};

BytePair fixed_byte_pair(ImageView image, const ImageLayout& layout)
{
    std::uint32_t at = layout.checksum_block + checksum_byte;
    std::uint8_t sum = byte_sum(image, layout.chain_origin, static_cast<std::uint64_t>(layout.checksum_block) + checksum_sum_end);
    std::uint8_t old_sum = image[at];
    std::uint8_t old_partner = image[at + 1];
    return BytePair{sum, static_cast<std::uint8_t>(sum - old_sum + old_partner)};
}

std::uint32_t checksum_word_position(const ImageLayout& layout)
{
    return layout.top_base + checksum_word_from_top;
}

std::uint16_t fixed_checksum_word(ImageView image, const ImageLayout& layout)
{
    auto negated = static_cast<std::uint16_t>(0x10000u - word_sum(image, layout.chain_origin));
    return static_cast<std::uint16_t>(read_le16(image.data() + checksum_word_position(layout)) + negated);
}

// How much the word sum from first moves when the byte at position becomes value.
std::uint16_t word_sum_change(ImageView image, std::uint64_t first, std::uint64_t position, std::uint8_t value)
{
    if (position < first || position >= image.size()) {
        return 0;
    }
    bool high = ((position - first) & 1) != 0;
    std::uint64_t word_start = high ? position - 1 : position;
    if (word_start + 1 >= image.size()) {
        return 0;
    }
    auto change = static_cast<std::uint16_t>(value - image[static_cast<std::size_t>(position)]);
    return static_cast<std::uint16_t>(high ? change << 8 : change);
}

// The sums of the image as it stands, each taken once: the 16-bit word sum from chain_origin and,
// where the image has one, the 8-bit pair as the fix-ups would write it.
struct StandingSums {
    std::uint16_t word_sum = 0;
    BytePair fixed_pair;  // when byte_pair_inside
};

StandingSums standing_sums(ImageView image, const ImageLayout& layout)
{
    StandingSums sums;
    sums.word_sum = word_sum(image, layout.chain_origin);
    if (byte_pair_inside(layout)) {
        sums.fixed_pair = fixed_byte_pair(image, layout);
    }
    return sums;
}

// The checksum word that fix_image_checksums writes, worked out on the image as it is: the pair's
// fix-up enters the word sum (and the stored word, where they overlap) as a change.
std::uint16_t fixed_word_after_pair(ImageView image, const ImageLayout& layout, const StandingSums& sums)
{
    std::uint32_t word_at = checksum_word_position(layout);
    std::uint8_t stored[2] = {image[word_at], image[word_at + 1]};
    std::uint16_t sum = sums.word_sum;
    if (byte_pair_inside(layout)) {
        std::uint32_t at = layout.checksum_block + checksum_byte;
        const std::pair<std::uint32_t, std::uint8_t> fixed_bytes[] = {{at, sums.fixed_pair.sum},
                                                                     {at + 1, sums.fixed_pair.partner}};
        for (auto [position, value] : fixed_bytes) {
            sum = static_cast<std::uint16_t>(sum + word_sum_change(image, layout.chain_origin, position, value));
            if (position == word_at || position == word_at + 1) {
                stored[position - word_at] = value;
            }
        }
    }
    return static_cast<std::uint16_t>(read_le16(stored) + (0x10000u - sum));
}

ImageChecksums checksums_of(ImageView image, const ImageLayout& layout, const StandingSums& standing)
{
    ImageChecksums sums;
    sums.has_byte_pair = byte_pair_inside(layout);
    if (sums.has_byte_pair) {
        sums.sum_byte_position = layout.checksum_block + checksum_byte;
        sums.stored_sum_byte = image[sums.sum_byte_position];
        sums.stored_partner = image[sums.sum_byte_position + 1];
        sums.fixed_sum_byte = standing.fixed_pair.sum;
        sums.fixed_partner = standing.fixed_pair.partner;
    }
    sums.word_position = checksum_word_position(layout);
    sums.stored_word = read_le16(image.data() + sums.word_position);
    // The word is fixed after the pair: the sum it closes counts the pair as fixed.
    sums.fixed_word = fixed_word_after_pair(image, layout, standing);
    return sums;
}

ChecksumState state_of(ImageView image, const ImageLayout& layout, const StandingSums& standing)
{
    ChecksumState state;
    state.word_sum = standing.word_sum;
    state.word_holds = state.word_sum == 0;
    std::uint64_t range_end = static_cast<std::uint64_t>(layout.checksum_block) + checksum_sum_end;
    std::uint32_t word = checksum_word_position(layout);
    bool word_in_range = word + 2u > layout.chain_origin && word < range_end;
    state.pair_checkable = byte_pair_inside(layout) && !word_in_range;
    if (state.pair_checkable) {
        state.pair_holds = standing.fixed_pair.sum == image[layout.checksum_block + checksum_byte];
    }
    return state;
}

}  // namespace

void fix_image_checksums(ImageBytes& image, const ImageLayout& layout)
{
    if (byte_pair_inside(layout)) {
        BytePair pair = fixed_byte_pair(image, layout);
        image[layout.checksum_block + checksum_byte] = pair.sum;
        image[layout.checksum_block + checksum_partner] = pair.partner;
    }
    write_le16(image.data() + checksum_word_position(layout), fixed_checksum_word(image, layout));
}

ChecksumFindings checksum_findings(ImageView image, const ImageLayout& layout)
{
    StandingSums standing = standing_sums(image, layout);
    return ChecksumFindings{checksums_of(image, layout, standing), state_of(image, layout, standing)};
}
