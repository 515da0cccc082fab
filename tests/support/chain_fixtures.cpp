/*
 * Supplies images, members and comparisons for tests that work on the member chain. The image
 * builders start from the general fixtures and then move the boot marker; the member builders
 * either store data directly or run the packing program. walk_chain reads an image file back
 * through the same layout search and member walk as the program, so a test can compare the
 * resulting order.
 */
#include "support/chain_fixtures.h"

#include <algorithm>
#include <cstdio>

#include "image/chain.h"
#include "image/layout.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "support/run_program.h"

namespace {

void move_boot_marker(Bytes& image, std::uint16_t checksum_word, std::uint16_t area_end_word)
{
    // The marker belongs to the last 64 KiB: for a 0x20000-byte image that bank starts at 0x10000.
    // The image must be at least one bank long.
    std::uint32_t last_bank = static_cast<std::uint32_t>(image.size()) - 0x10000;
    auto old_record = image.begin() + last_bank + fixture_marker_distance;
    // The old record is erased before the new one is written; in the other order an overlapping
    // fill would wipe part of the new marker.
    std::fill(old_record, old_record + marker_record_length, 0xFF);
    put_boot_marker(image, last_bank + marker_distance, checksum_word, area_end_word);
}

}  // namespace

Bytes small_image(std::uint16_t checksum_word, std::uint16_t area_end_word)
{
    Bytes image = image_bios_at_zero(0x20000, area_end_word);
    move_boot_marker(image, checksum_word, area_end_word);
    return image;
}

Bytes large_image(std::uint32_t size, std::uint32_t chain_origin, std::uint16_t checksum_word,
                  std::uint16_t area_end_word)
{
    Bytes image = image_large(size, chain_origin, checksum_word, area_end_word);
    move_boot_marker(image, checksum_word, area_end_word);
    return image;
}

Bytes make_checked_member(std::uint16_t segment, const Bytes& data, const std::string& name)
{
    MemberSpec fields;
    fields.segment = segment;
    fields.name = name;
    fields.data = data;
    // The CRC is computed over the given data from a starting value of 0, so the member carries a
    // checksum that matches its contents.
    fields.data_crc = update_crc16(0, data.data(), data.size());
    return make_member(fields);
}

// Both the source and the member file stay in the directory. A failed run returns empty bytes,
// which the caller has to check for.
Bytes pack_member(const std::string& directory, const std::string& source_name, const Bytes& data,
                  const std::string& load_address)
{
    write_file(directory + "/" + source_name, data);
    std::string member_name = source_name + ".member";
    RunOptions options;
    options.working_directory = directory;
    ProgramResult result = run_program(QUILX_MEMBER_BINARY, {"pack", source_name, member_name, load_address}, options);
    if (result.exit_status != 0) {
        return {};
    }
    return read_file(directory + "/" + member_name);
}

// The member is taken by value, so the caller's copy keeps its offset.
Bytes with_load_offset(Bytes member, std::uint16_t offset)
{
    write_le16(member.data() + member_field::load_offset, offset);
    return member;
}

// An image without a recognised layout gives an empty chain. The walk ends at the area's end or at
// the first entry that is not a member, keeping what it found up to there.
std::vector<ChainEntryInfo> walk_chain(const std::string& image_path)
{
    std::vector<ChainEntryInfo> chain;
    Bytes image = read_file(image_path);
    ImageLayout layout;
    if (find_image_layout(image, layout) == LayoutStatus::found) {
        std::uint32_t position = layout.area_start;
        while (position < layout.area_end) {
            ChainStep step = walk_members(image, position);
            if (step.entry != ChainEntry::member) {
                break;
            }
            chain.push_back({position, step.header.load_segment, step.header.name});
            // The span leads from one member's start to the next, so position must be recorded
            // before it is added.
            position += step.span;
        }
    }
    return chain;
}

// Segments keep chain order, and repeated ones stay in the list.
std::vector<std::uint16_t> chain_segments(const std::string& image_path)
{
    std::vector<std::uint16_t> segments;
    for (const ChainEntryInfo& entry : walk_chain(image_path)) {
        segments.push_back(entry.segment);
    }
    return segments;
}

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected)
{
    // Sizes are compared first, so the loop can index both sequences with one counter.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "size " << actual.size() << ", expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            char text[96];
            // Only the first difference is reported, instead of two whole images. Index 26 is
            // printed as 00001Ah, followed by the actual and then the expected byte.
            std::snprintf(text, sizeof text, "first difference at %06zXh: %02X, expected %02X", i,
                          static_cast<unsigned>(actual[i]), static_cast<unsigned>(expected[i]));
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}
