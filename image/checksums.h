// The image's two checksums, the 8-bit pair in the boot block and the 16-bit word over the
// image from chain_origin: as they stand, as the fix-ups write them, and whether they hold.
#pragma once

#include <cstdint>

#include "image/layout.h"

// Rewrites the 8-bit checksum pair (when the image has a boot-block marker) and then the 16-bit
// checksum word.
void fix_image_checksums(ImageBytes& image, const ImageLayout& layout);

// The two checksums as they stand and as the fix-ups would write them.
struct ImageChecksums {
    bool has_byte_pair = false;
    std::uint32_t sum_byte_position = 0;
    std::uint8_t stored_sum_byte = 0;
    std::uint8_t fixed_sum_byte = 0;
    std::uint8_t stored_partner = 0;
    std::uint8_t fixed_partner = 0;
    std::uint32_t word_position = 0;
    std::uint16_t stored_word = 0;
    std::uint16_t fixed_word = 0;
};

// Whether the checksums hold as the fix-ups leave them: the 16-bit words from chain_origin to
// the end add up to 0, and the sum byte is the 8-bit sum of its range. The fix-ups sum the pair's
// range before they rewrite the word, so where the word lies inside that range the pair cannot
// be checked on its own (the word's sum covers the pair's bytes then).
struct ChecksumState {
    std::uint16_t word_sum = 0;
    bool word_holds = false;
    bool pair_checkable = false;
    bool pair_holds = false;
};

// Both, from one pass of each sum over the image.
struct ChecksumFindings {
    ImageChecksums checksums;
    ChecksumState state;
};
ChecksumFindings checksum_findings(ImageView image, const ImageLayout& layout);
