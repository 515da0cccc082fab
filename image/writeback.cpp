/*
 * Makes changes directly in an image file: it closes the gap of a removed member and brings the
 * checksums up to date. Compaction works on a stream that the caller has open, while each checksum
 * step opens the file by name and closes it again, so earlier writes must have reached the file by
 * then. The byte pair is written before the word, because the word's sum runs to the end of the
 * file and takes in the pair's new bytes. Failures are reported as false, and what was already
 * written stays.
 */
#include "image/writeback.h"

#include <vector>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace {

constexpr std::uint32_t checksum_sum_end = 0xFFE;  // the sum covers the block up to here (exclusive)
constexpr std::uint32_t checksum_byte = 0xFFE;     // holds the sum
constexpr std::uint32_t checksum_partner = 0xFFF;  // moves by the same amount
constexpr std::uint32_t checksum_word_from_top = 0x1E054;
// This must stay even, so that word_sum never splits a word between two full chunks.
constexpr std::size_t sum_chunk = 0x8000;

bool fill_with_free_space(std::FILE* image, std::uint64_t from, std::uint64_t to)
{
    if (from >= to || !seek_to(image, static_cast<std::uint32_t>(from))) {
        // Tells the two cases apart: an empty range is a success, a failed seek is not.
        return from >= to;
    }
    std::vector<std::uint8_t> free_space(sum_chunk, 0xFF);
    while (from < to) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, sum_chunk));
        if (!write_bytes(image, free_space.data(), piece)) {
            return false;
        }
        from += piece;
    }
    return true;
}

bool read_byte_at(std::FILE* image, std::uint32_t position, std::uint8_t& value)
{
    return seek_to(image, position) && read_bytes(image, &value, 1) == 1;
}

bool write_byte_at(std::FILE* image, std::uint32_t position, std::uint8_t value)
{
    return seek_to(image, position) && write_bytes(image, &value, 1);
}

// The 8-bit sum of the bytes from first up to (not including) end.
std::uint8_t byte_sum(std::FILE* image, std::uint32_t first, std::uint32_t end)
{
    std::vector<std::uint8_t> chunk(sum_chunk);
    unsigned sum = 0;
    if (first >= end || !seek_to(image, first)) {
        return 0;
    }
    std::uint32_t left = end - first;
    while (left > 0) {
        std::size_t got = read_bytes(image, chunk.data(), std::min<std::size_t>(left, sum_chunk));
        if (got == 0) {
            break;
        }
        for (std::size_t i = 0; i < got; ++i) {
            // The sum may wrap without harm, since unsigned arithmetic modulo 2^32 keeps the low
            // bits right.
            sum += chunk[i];
        }
        left -= static_cast<std::uint32_t>(got);
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// The 16-bit sum of the little-endian words from first to the end of the file (an odd last
// byte is not counted).
std::uint16_t word_sum(std::FILE* image, std::uint32_t first)
{
    std::vector<std::uint8_t> chunk(sum_chunk);
    unsigned sum = 0;
    if (!seek_to(image, first)) {
        return 0;
    }
    std::size_t got = 0;
    while ((got = read_bytes(image, chunk.data(), sum_chunk)) > 0) {
        for (std::size_t i = 0; i + 1 < got; i += 2) {
            sum += read_le16(chunk.data() + i);
        }
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool fix_byte_pair(const std::string& image_name, const ImageLayout& layout)
{
    std::uint64_t partner = static_cast<std::uint64_t>(layout.checksum_block) + checksum_partner;
    if (partner >= layout.image_size) {
        return true;  // the pair would lie outside the image: nothing to fix
    }
    std::FILE* image = open_file(image_name, "r+b");
    if (image == nullptr) {
        return false;
    }
    // The range stops just before the pair, so the new bytes do not change the sum they record.
    std::uint8_t sum = byte_sum(image, layout.chain_origin, layout.checksum_block + checksum_sum_end);
    std::uint8_t old_sum_byte = 0;
    std::uint8_t old_partner = 0;
    // The partner moves by the same difference as the sum byte: with a sum of 0x30, an old sum
    // byte of 0x10 and an old partner of 0x05, the new partner is 0x25. The old sum byte has to be
    // read before it is overwritten.
    bool ok = read_byte_at(image, layout.checksum_block + checksum_byte, old_sum_byte) &&
              write_byte_at(image, layout.checksum_block + checksum_byte, sum) &&
              read_byte_at(image, layout.checksum_block + checksum_partner, old_partner) &&
              write_byte_at(image, layout.checksum_block + checksum_partner,
                            static_cast<std::uint8_t>(sum - old_sum_byte + old_partner));
    // The file is closed first, so this happens even after a failed step, and a failure to close
    // counts as a failure too.
    return close_file(image) && ok;
}

bool fix_checksum_word(const std::string& image_name, const ImageLayout& layout)
{
    std::FILE* image = open_file(image_name, "r+b");
    if (image == nullptr) {
        return false;
    }
    // Adding the negated sum to the stored word brings the total to 0, provided the word lies in
    // the summed range at an even distance from chain_origin. For a sum of 0x1234 the negated
    // value is 0xEDCC, and a stored 0x0100 becomes 0xEECC. A sum that is already 0 leaves the word
    // as it is.
    std::uint16_t negated = static_cast<std::uint16_t>(0x10000u - word_sum(image, layout.chain_origin));
    std::uint32_t word_position = layout.top_base + checksum_word_from_top;
    std::uint8_t bytes[2] = {0, 0};
    bool ok = seek_to(image, word_position) && read_bytes(image, bytes, 2) == 2;
    if (ok) {
        write_le16(bytes, static_cast<std::uint16_t>(read_le16(bytes) + negated));
        // The read has moved the position past the word, and a stdio update stream needs a seek
        // between reading and writing.
        ok = seek_to(image, word_position) && write_bytes(image, bytes, 2);
    }
    return close_file(image) && ok;
}

}  // namespace

bool compact_members(std::FILE* image, std::uint32_t position, std::uint32_t span, std::uint32_t area_end,
                     std::uint32_t image_size)
{
    std::uint64_t target = position;
    std::uint64_t source = static_cast<std::uint64_t>(position) + span;
    std::vector<std::uint8_t> member;
    // Moving ends at the end of the area, at a header whose size field marks free space, or at a
    // member that would pass the end of the image.
    while (source < area_end) {
        ChainStep step = walk_members(image, static_cast<std::uint32_t>(source), image_size);
        if (step.header.packed_size == free_space_size_field) {
            break;
        }
        std::uint64_t n = member_span(step.header);
        if (source + n > image_size) {
            break;  // a damaged header: nothing is taken from beyond the file
        }
        // The whole member is read before any of it is written, because its old and new places
        // overlap when it is longer than the gap.
        member.resize(static_cast<std::size_t>(n));
        bool moved = seek_to(image, static_cast<std::uint32_t>(source)) &&
                     read_bytes(image, member.data(), member.size()) == member.size() &&
                     seek_to(image, static_cast<std::uint32_t>(target)) &&
                     write_bytes(image, member.data(), member.size());
        if (!moved) {
            return false;
        }
        source += n;
        target += n;
    }
    std::uint64_t fill_end = std::min<std::uint64_t>(area_end, image_size);
    bool filled = fill_with_free_space(image, target, fill_end);
    // Flushing lets a later open of the file by name, as in fix_image_checksums, see the moved
    // bytes.
    return filled && std::fflush(image) == 0;
}

bool fix_image_checksums(const std::string& image_name, const ImageLayout& layout)
{
    bool pair_fixed = !layout.boot_marker_found || fix_byte_pair(image_name, layout);
    // The word is fixed even when the pair failed, and the result is true only if both went well.
    return fix_checksum_word(image_name, layout) && pair_fixed;
}
