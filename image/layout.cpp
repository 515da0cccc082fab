#include "image/layout.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace {

constexpr char boot_marker[] = "*BBSS*";
constexpr std::uint32_t boot_marker_length = 6;
constexpr std::uint32_t checksum_word_distance = 8;
constexpr std::uint32_t area_end_word_distance = 12;
// The record's words must lie inside the marker's bank.
constexpr std::uint32_t last_marker_distance = bank_size - (area_end_word_distance + 2);
constexpr std::uint32_t large_image_banks = 4;
constexpr std::uint32_t image_flag_distance = 0x1FA6;
constexpr std::uint32_t system_bios_load_segment = 0x5000;
constexpr std::uint32_t half_bank_read = 0x8000;

// Reads a bank as two half reads; returns the number of bytes read. Bytes not read keep what
// the buffer held.
std::uint32_t read_bank(std::FILE* image, std::uint32_t position, WorkBuffer& buffer)
{
    if (!seek_to(image, position)) {
        return 0;
    }
    std::size_t got = read_bytes(image, buffer.data(), half_bank_read);
    if (got == half_bank_read) {
        got += read_bytes(image, buffer.data() + half_bank_read, half_bank_read);
    }
    return static_cast<std::uint32_t>(got);
}

std::optional<std::uint32_t> find_marker_in_bank(const WorkBuffer& buffer, std::uint32_t bytes_read)
{
    std::uint32_t limit = std::min(bytes_read, bank_size);
    for (std::uint32_t d = 0; d <= last_marker_distance && d + boot_marker_length <= limit; ++d) {
        if (std::memcmp(buffer.data() + d, boot_marker, boot_marker_length) == 0) {
            return d;
        }
    }
    return std::nullopt;
}

bool equal_ignoring_case(const std::uint8_t* bytes, const char* text, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        int a = bytes[i];
        int b = static_cast<unsigned char>(text[i]);
        if (a >= 'a' && a <= 'z') {
            a -= 'a' - 'A';
        }
        if (b >= 'a' && b <= 'z') {
            b -= 'a' - 'A';
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// The first "-LH" (any case) from the start of the file, banks read whole.
std::optional<std::uint32_t> find_first_member(std::FILE* image, std::uint32_t image_size, WorkBuffer& buffer)
{
    for (std::uint32_t bank = 0; bank < image_size; bank += bank_size) {
        std::uint32_t got = read_bank(image, bank, buffer);
        for (std::uint32_t d = 2; d + 3 <= got && d <= bank_size - 4; ++d) {
            if (equal_ignoring_case(buffer.data() + d, "-LH", 3)) {
                return bank + d - 2;
            }
        }
        if (got < bank_size) {
            break;
        }
    }
    return std::nullopt;
}

MemberHeader read_header(std::FILE* image, std::uint32_t position, std::uint32_t image_size)
{
    std::uint8_t bytes[max_member_header_bytes];
    std::size_t got = 0;
    if (position < image_size && seek_to(image, position)) {
        std::size_t wanted = std::min<std::size_t>(max_member_header_bytes, image_size - position);
        got = read_bytes(image, bytes, wanted);
    }
    return header_from_bytes(bytes, got);
}

std::uint32_t area_after_system_bios(const MemberHeader& header)
{
    std::uint64_t after = static_cast<std::uint64_t>(header.header_size) + 4 + header.packed_size;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(bank_size, after) & 0xFFFFFFFFu);
}

void apply_marker_words(ImageLayout& layout, std::uint16_t checksum_word, std::uint16_t area_end_word)
{
    layout.area_end = layout.boot_marker_bank_start + (area_end_word & 0xF000u);
    std::uint32_t bank_nibble = checksum_word & 0x000Fu;
    if (layout.large_image && bank_nibble != 0) {
        layout.banked_boot_block = true;
        std::uint32_t p = layout.image_size - (0x10 - bank_nibble) * bank_size + (checksum_word & 0xF000u);
        layout.checksum_block = (p & 0xFFFF0000u) | 0xF000u | (p & 0x0FFFu);
    } else {
        layout.checksum_block = layout.boot_marker_bank_start + (checksum_word & 0xF000u);
    }
}

}  // namespace

WorkBuffer make_work_buffer()
{
    return WorkBuffer(bank_size, 0);
}

BootMarkerScan scan_boot_marker(std::FILE* image, std::uint32_t top_base, WorkBuffer& buffer)
{
    BootMarkerScan scan;
    for (int half = 0; half < 2; ++half) {
        std::uint32_t got = read_bank(image, top_base + static_cast<std::uint32_t>(half) * bank_size, buffer);
        if (std::optional<std::uint32_t> distance = find_marker_in_bank(buffer, got)) {
            scan.found = true;
            scan.distance = *distance;
            scan.upper_half = half == 1;
            return scan;
        }
    }
    return scan;
}

std::uint16_t boot_marker_word(std::FILE* image, const ImageLayout& layout, std::uint32_t distance)
{
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    if (seek_to(image, layout.boot_marker_position + distance)) {
        read_bytes(image, bytes, 2);
    }
    return read_le16(bytes);
}

LayoutStatus find_image_layout(std::FILE* image, WorkBuffer& buffer, ImageLayout& layout)
{
    layout = ImageLayout{};
    layout.image_size = stream_length(image).value_or(0);
    if (layout.image_size < smallest_image_size) {
        return LayoutStatus::too_small;
    }
    layout.top_base = layout.image_size - boot_block_size;
    layout.large_image = layout.image_size / bank_size > large_image_banks;
    std::uint8_t flag_byte = 0;
    if (seek_to(image, layout.image_size - image_flag_distance)) {
        read_bytes(image, &flag_byte, 1);
    }
    layout.image_flag_bit = flag_byte & 1u;

    BootMarkerScan scan = scan_boot_marker(image, layout.top_base, buffer);
    layout.area_end = area_end_without_marker;
    if (scan.found) {
        layout.boot_marker_found = true;
        layout.boot_marker_bank_start = layout.top_base + (scan.upper_half ? bank_size : 0);
        layout.boot_marker_position = layout.boot_marker_bank_start + scan.distance;
        apply_marker_words(layout, read_le16(buffer.data() + scan.distance + checksum_word_distance),
                           read_le16(buffer.data() + scan.distance + area_end_word_distance));
    }

    if (layout.large_image) {
        std::optional<std::uint32_t> origin = find_first_member(image, layout.image_size, buffer);
        if (!origin) {
            return LayoutStatus::no_member;
        }
        layout.chain_origin = *origin;
        MemberHeader bios = read_header(image, layout.chain_origin, layout.image_size);
        layout.area_start = layout.chain_origin + area_after_system_bios(bios);
        layout.system_bios_offset = layout.chain_origin;
        return LayoutStatus::found;
    }
    MemberHeader first = read_header(image, 0, layout.image_size);
    if (first.load_segment == system_bios_load_segment) {
        layout.area_start = area_after_system_bios(first);
        layout.system_bios_offset = 0;
    } else {
        layout.area_start = 0;
        layout.area_end = layout.top_base;
        layout.system_bios_offset = layout.top_base;
    }
    return LayoutStatus::found;
}

std::uint64_t member_span(const MemberHeader& header)
{
    return static_cast<std::uint64_t>(header.header_size) + 3 + header.packed_size;
}

bool has_member_method(const MemberHeader& header)
{
    return std::memcmp(header.bytes.data() + member_field::method, "-lh", 3) == 0;
}

ChainStep walk_members(std::FILE* image, std::uint32_t position, std::uint32_t image_size)
{
    ChainStep step;
    step.header = read_header(image, position, image_size);
    // Free space (all 0xFF) is told by its size field before the method bytes are looked at.
    if (step.header.packed_size == free_space_size_field) {
        step.entry = ChainEntry::free_space;
        return step;
    }
    if (!has_member_method(step.header)) {
        step.entry = ChainEntry::no_member;
        return step;
    }
    std::uint64_t span = member_span(step.header);
    if (static_cast<std::uint64_t>(position) + span > image_size) {
        step.entry = ChainEntry::damaged;
        return step;
    }
    step.entry = ChainEntry::member;
    step.span = static_cast<std::uint32_t>(span);
    return step;
}
