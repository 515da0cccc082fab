#include "image/checksums.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace {

constexpr std::uint32_t checksum_sum_end = 0xFFE;  // the sum covers the block up to here (exclusive)
constexpr std::uint32_t checksum_byte = 0xFFE;     // holds the sum
constexpr std::uint32_t checksum_partner = 0xFFF;  // moves by the same amount
constexpr std::uint32_t checksum_word_from_top = 0x1E054;

// The 8-bit sum of the bytes from first up to (not including) end, as far as the image goes.
std::uint8_t byte_sum(ImageView image, std::uint64_t first, std::uint64_t end)
{
    end = std::min<std::uint64_t>(end, image.size());
    unsigned sum = 0;
    for (std::uint64_t i = first; i < end; ++i) {
        sum += image[static_cast<std::size_t>(i)];
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// The 16-bit sum of the little-endian words from first to the end of the image (an odd last
// byte is not counted).
std::uint16_t word_sum(ImageView image, std::uint64_t first)
{
    unsigned sum = 0;
    for (std::uint64_t i = first; i + 1 < image.size(); i += 2) {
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

ImageChecksums image_checksums(ImageView image, const ImageLayout& layout)
{
    ImageChecksums sums;
    sums.has_byte_pair = byte_pair_inside(layout);
    if (sums.has_byte_pair) {
        sums.sum_byte_position = layout.checksum_block + checksum_byte;
        sums.stored_sum_byte = image[sums.sum_byte_position];
        sums.stored_partner = image[sums.sum_byte_position + 1];
        BytePair pair = fixed_byte_pair(image, layout);
        sums.fixed_sum_byte = pair.sum;
        sums.fixed_partner = pair.partner;
    }
    sums.word_position = checksum_word_position(layout);
    sums.stored_word = read_le16(image.data() + sums.word_position);
    // The word is fixed after the pair: the sum it closes counts the pair as fixed.
    ImageBytes fixed(image.begin(), image.end());
    fix_image_checksums(fixed, layout);
    sums.fixed_word = read_le16(fixed.data() + sums.word_position);
    return sums;
}

ChecksumState checksum_state(ImageView image, const ImageLayout& layout)
{
    ChecksumState state;
    state.word_sum = word_sum(image, layout.chain_origin);
    state.word_holds = state.word_sum == 0;
    std::uint64_t range_end = static_cast<std::uint64_t>(layout.checksum_block) + checksum_sum_end;
    std::uint32_t word = checksum_word_position(layout);
    bool word_in_range = word + 2u > layout.chain_origin && word < range_end;
    state.pair_checkable = byte_pair_inside(layout) && !word_in_range;
    if (state.pair_checkable) {
        state.pair_holds = fixed_byte_pair(image, layout).sum == image[layout.checksum_block + checksum_byte];
    }
    return state;
}
