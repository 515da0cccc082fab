#include "image/vga_area.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "image/option_rom.h"

namespace {

constexpr std::uint32_t marker_block_size = 16;
// The room ends 8 KiB before the end of the image, this far above top_base.
constexpr std::uint32_t vga_area_limit_offset = 0x1E000;
// Marker blocks are looked for up to and including the one at the limit.
constexpr std::uint32_t marker_search_bytes = vga_area_limit_offset + marker_block_size;

std::span<const std::uint8_t> bytes_from(ImageView image, std::uint64_t position, std::uint64_t count)
{
    if (position >= image.size()) {
        return {};
    }
    return image.subspan(static_cast<std::size_t>(position),
                         static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - position)));
}

}  // namespace

std::uint32_t vga_area_limit()
{
    return vga_area_limit_offset;
}

std::optional<std::uint32_t> find_vga_area(ImageView image, std::uint32_t top_base)
{
    std::span<const std::uint8_t> blocks = bytes_from(image, top_base, marker_search_bytes);
    // A marker starts a block: the search skips to the next block that starts with the marker's
    // first byte and compares the whole marker only there.
    const auto first = static_cast<unsigned char>(vga_area_marker[0]);
    std::uint32_t offset = 0;
    while (offset + marker_block_size <= blocks.size()) {
        const void* found = std::memchr(blocks.data() + offset, first, blocks.size() - offset);
        if (found == nullptr) {
            return std::nullopt;
        }
        auto at = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(found) - blocks.data());
        offset = at - at % marker_block_size;
        if (offset != at) {
            offset += marker_block_size;
            continue;
        }
        if (offset + marker_block_size <= blocks.size() &&
            std::memcmp(blocks.data() + offset, vga_area_marker.data(), vga_area_marker.size()) == 0) {
            std::uint32_t area_offset = offset + marker_block_size;
            // A marker at or just below the limit leaves no room.
            if (area_offset >= vga_area_limit_offset) {
                return std::nullopt;
            }
            return area_offset;
        }
        offset += marker_block_size;
    }
    return std::nullopt;
}

bool vga_area_holds_rom(ImageView image, std::uint32_t top_base, std::uint32_t area_offset)
{
    return starts_with_option_rom_signature(bytes_from(image, static_cast<std::uint64_t>(top_base) + area_offset, 2));
}
