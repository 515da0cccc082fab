// The checksum fix-ups and checks over generated images, against sums taken here byte by byte:
// the fix-ups write the pair and the word and nothing else, the word they write closes the
// 16-bit sum from the chain's origin (where it is one of the summed words), and a pair that can be checked on its own holds after them.
#include <cstdlib>

#include "fuzz_image.h"
#include "image/checksums.h"

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

std::uint16_t reference_word_sum(ImageView image, std::uint64_t first)
{
    std::uint32_t sum = 0;
    for (std::uint64_t i = first; i + 1 < image.size(); i += 2) {
        sum += image[i] | (image[i + 1] << 8);
    }
    return static_cast<std::uint16_t>(sum);
}

std::uint8_t reference_byte_sum(ImageView image, std::uint64_t first, std::uint64_t end)
{
    std::uint32_t sum = 0;
    for (std::uint64_t i = first; i < end && i < image.size(); ++i) {
        sum += image[i];
    }
    return static_cast<std::uint8_t>(sum);
}

bool is_checksum_byte(const ImageChecksums& sums, std::size_t position)
{
    bool in_pair = sums.has_byte_pair && (position == sums.sum_byte_position || position == sums.sum_byte_position + 1);
    return in_pair || position == sums.word_position || position == sums.word_position + 1;
}

// Whether fixed differs from image in the checksum bytes alone.
bool reference_only_checksums_differ(ImageView image, ImageView fixed, const ImageChecksums& sums)
{
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (fixed[i] != image[i] && !is_checksum_byte(sums, i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ImageBytes image = fuzz_image::image_from(std::span<const std::uint8_t>(data, size));
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        return 0;
    }
    ImageChecksums sums = image_checksums(image, layout);
    ChecksumState before = checksum_state(image, layout);
    require(before.word_sum == reference_word_sum(image, layout.chain_origin));
    require(before.word_holds == (before.word_sum == 0));
    ImageBytes fixed = image;
    fix_image_checksums(fixed, layout);
    require(fixed.size() == image.size());
    require(reference_only_checksums_differ(image, fixed, sums));
    require(read_le16(fixed.data() + sums.word_position) == sums.fixed_word);
    // The word closes the sum where it is one of the summed words.
    bool word_summed = sums.word_position >= layout.chain_origin && (sums.word_position - layout.chain_origin) % 2 == 0;
    require(!word_summed || reference_word_sum(fixed, layout.chain_origin) == 0);
    if (sums.has_byte_pair) {
        require(fixed[sums.sum_byte_position] == sums.fixed_sum_byte);
        require(fixed[sums.sum_byte_position + 1] == sums.fixed_partner);
        require(sums.fixed_sum_byte ==
                reference_byte_sum(image, layout.chain_origin, static_cast<std::uint64_t>(layout.checksum_block) + 0xFFE));
    }
    ChecksumState after = checksum_state(fixed, layout);
    require(!word_summed || after.word_holds);
    require(!after.pair_checkable || after.pair_holds);
    return 0;
}
