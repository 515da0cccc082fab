#include "image/layout.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "image/boot_marker.h"
#include "platform/byte_order.h"

namespace {

constexpr auto boot_marker_length = static_cast<std::uint32_t>(boot_marker_text.size());
// The record's words must lie inside the marker's bank.
constexpr std::uint32_t last_marker_distance = bank_size - boot_marker_layout_bytes;
constexpr std::uint32_t large_image_banks = 4;
constexpr std::uint32_t image_flag_distance = 0x1FA6;
constexpr std::uint32_t system_bios_load_segment = 0x5000;
// A member's method field starts two bytes into its header; "-LH" is looked for up to this
// distance into each bank.
constexpr std::uint32_t method_distance = 2;
constexpr std::uint32_t last_method_distance = bank_size - 4;

// The bytes of the bank at position that the image holds.
ImageView bank_at(ImageView image, std::uint64_t position)
{
    if (position >= image.size()) {
        return {};
    }
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bank_size, image.size() - position));
    return image.subspan(static_cast<std::size_t>(position), count);
}

// The first position from `from` on where byte c stands, below limit.
std::optional<std::uint32_t> next_byte(ImageView bytes, std::uint32_t from, std::uint32_t limit, std::uint8_t c)
{
    // Callers step past their last hit, so from may reach limit. They also keep limit within the
    // bank, because memchr reads up to it.
    if (from >= limit) {
        return std::nullopt;
    }
    const void* found = std::memchr(bytes.data() + from, c, limit - from);
    if (found == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
}

std::optional<std::uint32_t> find_marker_in_bank(ImageView bank)
{
    if (bank.size() < boot_marker_length) {
        return std::nullopt;
    }
    std::uint32_t limit = std::min<std::uint32_t>(last_marker_distance + 1,
                                                  static_cast<std::uint32_t>(bank.size()) - boot_marker_length + 1);
    const auto first = static_cast<std::uint8_t>(boot_marker_text[0]);
    for (std::optional<std::uint32_t> d = next_byte(bank, 0, limit, first); d;
         d = next_byte(bank, *d + 1, limit, first)) {
        if (std::memcmp(bank.data() + *d, boot_marker_text.data(), boot_marker_length) == 0) {
            return d;
        }
    }
    return std::nullopt;
}

bool equal_ignoring_case(const std::uint8_t* bytes, const char* text, std::size_t count)
{
    // Only the ASCII letters a to z are folded, whatever the locale, and the caller must have
    // checked that count bytes are there.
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

// The first "-LH" (any case) from the start of the image, bank by bank; a match that would
// straddle two banks is not one.
std::optional<std::uint32_t> find_first_member(ImageView image)
{
    // The counter is 64 bits wide because an image may be almost 4 GiB long, where a 32-bit one
    // would wrap to 0 after the last bank and never end the loop.
    for (std::uint64_t start = 0; start < image.size(); start += bank_size) {
        ImageView bank = bank_at(image, start);
        if (bank.size() < method_distance + 3) {
            continue;
        }
        std::uint32_t limit = std::min<std::uint32_t>(last_method_distance + 1,
                                                      static_cast<std::uint32_t>(bank.size()) - 3 + 1);
        for (std::optional<std::uint32_t> d = next_byte(bank, method_distance, limit, '-'); d;
             d = next_byte(bank, *d + 1, limit, '-')) {
            if (equal_ignoring_case(bank.data() + *d, "-LH", 3)) {
                // The search starts at method_distance, so this never goes below the start of the
                // bank: a match at 0x20002 means a member at 0x20000.
                return static_cast<std::uint32_t>(start + *d - method_distance);
            }
        }
    }
    return std::nullopt;
}

std::uint32_t area_after_system_bios(const MemberHeader& header)
{
    // The sum is formed in 64 bits because packed_size can be as large as 0xFFFFFFFF. The system
    // BIOS takes up at least one bank: a header_size of 0x25 with 0x8000 packed bytes gives
    // 0x10000, with 0x12000 packed bytes 0x12029.
    std::uint64_t after = static_cast<std::uint64_t>(header.header_size) + 4 + header.packed_size;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(bank_size, after) & 0xFFFFFFFFu);
}

void apply_marker_words(ImageLayout& layout, std::uint16_t checksum_word, std::uint16_t area_end_word)
{
    // Only the top four bits of the word count, so 0xB123 puts the end of the area 0xB000 into the
    // marker's bank.
    layout.area_end = layout.boot_marker_bank_start + (area_end_word & 0xF000u);
    std::uint32_t bank_nibble = checksum_word & 0x000Fu;
    if (layout.large_image && bank_nibble != 0) {
        layout.banked_boot_block = true;
        // The low nibble names a bank counted back from the end of the image. With an image of
        // 0x80000 bytes and the word 0x800E, p is 0x80000 - 2 * 0x10000 + 0x8000 = 0x68000, and
        // forcing the top four bits of the offset gives the block 0x6F000.
        std::uint32_t p = layout.image_size - (0x10 - bank_nibble) * bank_size + (checksum_word & 0xF000u);
        layout.checksum_block = (p & 0xFFFF0000u) | 0xF000u | (p & 0x0FFFu);
    } else {
        layout.checksum_block = layout.boot_marker_bank_start + (checksum_word & 0xF000u);
    }
}

}  // namespace

BootMarkerScan scan_boot_marker(ImageView image, std::uint32_t top_base)
{
    BootMarkerScan scan;
    for (std::uint32_t half = 0; half < 2; ++half) {
        if (std::optional<std::uint32_t> distance =
                find_marker_in_bank(bank_at(image, static_cast<std::uint64_t>(top_base) + half * bank_size))) {
            scan.found = true;
            scan.distance = *distance;
            scan.upper_half = half == 1;
            return scan;
        }
    }
    return scan;
}

std::uint16_t image_word(ImageView image, std::uint64_t position)
{
    // Each byte is filled in on its own, so an image that ends after a first byte of 0x34 gives
    // 0xFF34.
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    for (std::uint64_t i = 0; i < 2; ++i) {
        if (position + i < image.size()) {
            bytes[i] = image[static_cast<std::size_t>(position + i)];
        }
    }
    return read_le16(bytes);
}

MemberHeader header_at(ImageView image, std::uint64_t position)
{
    if (position >= image.size()) {
        const std::uint8_t nothing = 0xFF;
        return header_from_bytes(&nothing, 0);
    }
    auto available =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_member_header_bytes, image.size() - position));
    return header_from_bytes(image.data() + position, available);
}

std::uint64_t expansion_limit(std::uint64_t image_size)
{
    constexpr std::uint64_t real_mode_memory = 0x100000;
    return std::max(image_size, real_mode_memory);
}

LayoutStatus find_image_layout(ImageView image, ImageLayout& layout)
{
    layout = ImageLayout{};
    if (image.size() > largest_image_size) {
        return LayoutStatus::too_small;  // never reached: the driver refuses such files first
    }
    layout.image_size = static_cast<std::uint32_t>(image.size());
    if (layout.image_size < smallest_image_size) {
        return LayoutStatus::too_small;
    }
    layout.top_base = layout.image_size - boot_block_size;
    layout.large_image = layout.image_size / bank_size > large_image_banks;
    layout.image_flag_bit = image[layout.image_size - image_flag_distance] & 1u;

    BootMarkerScan scan = scan_boot_marker(image, layout.top_base);
    layout.area_end = area_end_without_marker;
    if (scan.found) {
        layout.boot_marker_found = true;
        layout.boot_marker_bank_start = layout.top_base + (scan.upper_half ? bank_size : 0);
        layout.boot_marker_position = layout.boot_marker_bank_start + scan.distance;
        apply_marker_words(layout, image_word(image, layout.boot_marker_position + boot_marker_field::checksum_word),
                           image_word(image, layout.boot_marker_position + boot_marker_field::area_end_word));
    }

    if (layout.large_image) {
        std::optional<std::uint32_t> origin = find_first_member(image);
        if (!origin) {
            return LayoutStatus::no_member;
        }
        layout.chain_origin = *origin;
        layout.area_start = layout.chain_origin + area_after_system_bios(header_at(image, layout.chain_origin));
        layout.system_bios_offset = layout.chain_origin;
        return LayoutStatus::found;
    }
    MemberHeader first = header_at(image, 0);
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
