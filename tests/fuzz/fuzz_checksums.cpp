// The checksum fix-ups and checks over generated images, against sums taken here byte by byte:
// the fix-ups write the pair and the word and nothing else, the word they write closes the
// 16-bit sum from the chain's origin (where it is one of the summed words), and a pair that can be checked on its own holds after them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_image.h"
#include "image/checksums.h"

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

// The plain sums go over every byte of the image: read through plain pointers and left without
// the address checks (their reads stay inside the image by their loop bounds), they keep the
// target fast.
__attribute__((no_sanitize("address", "undefined"))) std::uint16_t reference_word_sum(ImageView image,
                                                                                       std::uint64_t first)
{
    const std::uint8_t* bytes = image.data();
    std::uint64_t size = image.size();
    std::uint32_t sum = 0;
    for (std::uint64_t i = first; i + 1 < size; i += 2) {
        sum += bytes[i] | (bytes[i + 1] << 8);
    }
    return static_cast<std::uint16_t>(sum);
}

__attribute__((no_sanitize("address", "undefined"))) std::uint8_t reference_byte_sum(ImageView image,
                                                                                       std::uint64_t first,
                                                                                       std::uint64_t end)
{
    const std::uint8_t* bytes = image.data();
    end = std::min<std::uint64_t>(end, image.size());
    std::uint32_t sum = 0;
    for (std::uint64_t i = first; i < end; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(sum);
}

// Whether fixed differs from image in the checksum bytes alone: the stretches between those
// bytes compared whole.
bool reference_only_checksums_differ(ImageView image, ImageView fixed, const ImageChecksums& sums)
{
    std::vector<std::size_t> sum_bytes = {sums.word_position, sums.word_position + 1};
    if (sums.has_byte_pair) {
        sum_bytes.insert(sum_bytes.end(), {sums.sum_byte_position, sums.sum_byte_position + 1});
    }
    std::sort(sum_bytes.begin(), sum_bytes.end());
    std::size_t from = 0;
    for (std::size_t next : sum_bytes) {
        next = std::min(next, image.size());
        if (next > from && std::memcmp(image.data() + from, fixed.data() + from, next - from) != 0) {
            return false;
        }
        from = std::max(from, next + 1);
    }
    return from >= image.size() || std::memcmp(image.data() + from, fixed.data() + from, image.size() - from) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ImageBytes image;
    static ImageBytes fixed;
    fuzz_image::make_image(image, std::span<const std::uint8_t>(data, size));
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        return 0;
    }
    ChecksumFindings findings = checksum_findings(image, layout);
    const ImageChecksums& sums = findings.checksums;
    const ChecksumState& before = findings.state;
    require(before.word_sum == reference_word_sum(image, layout.chain_origin));
    require(before.word_holds == (before.word_sum == 0));
    fixed = image;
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
    ChecksumState after = checksum_findings(fixed, layout).state;
    require(!word_summed || after.word_holds);
    require(!after.pair_checkable || after.pair_holds);
    return 0;
}
