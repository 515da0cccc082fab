// The images the image-level fuzz targets work on: the fuzzer's bytes laid over a small image
// with a system BIOS member, a boot-block marker record and a boot-block VGA marker, so that
// the interesting structures (the chain, the marker's words) are where the bytes land.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "image/layout.h"
#include "platform/byte_order.h"

namespace fuzz_image {

inline constexpr std::uint32_t small_size = 0x20000;
inline constexpr std::uint32_t large_size = 0x60000;

// The first input byte picks the layout; the rest goes to the start of the component area,
// and its last 16 bytes (when there are more than 64) also over the marker record's words.
inline ImageBytes image_from(std::span<const std::uint8_t> input)
{
    bool large = !input.empty() && (input[0] & 1) != 0;
    std::uint32_t size = large ? large_size : small_size;
    ImageBytes image(size, 0xFF);
    std::uint32_t bios = large ? 0x20000 : 0;
    // A stored system BIOS member of 0x100 bytes.
    std::uint8_t header[34] = {32, 0, '-', 'l', 'h', '0', '-'};
    write_le32(header + 7, 0x100);
    write_le32(header + 11, 0x100);
    write_le16(header + 17, 0x5000);
    header[21] = 7;
    std::memcpy(header + 22, "sys.bin", 7);
    std::memcpy(image.data() + bios, header, sizeof header);
    std::uint32_t top = size - 0x20000;
    std::uint32_t marker = top + 0x1F800;
    std::memcpy(image.data() + marker, "*BBSS*", 6);
    write_le16(image.data() + marker + 8, large ? 0xF00F : 0xF000);
    write_le16(image.data() + marker + 12, 0xA000);
    write_le16(image.data() + marker + 33, 0xB000);
    std::memcpy(image.data() + top + 0x10000, "BtBkVgaRom", 10);
    std::span<const std::uint8_t> rest = input.empty() ? input : input.subspan(1);
    std::uint32_t area = bios + 0x10000;
    std::size_t count = std::min<std::size_t>(rest.size(), 0xA000);
    std::copy_n(rest.begin(), count, image.begin() + area);
    if (rest.size() > 64) {
        std::copy_n(rest.end() - 16, 16, image.begin() + marker + 6);
    }
    return image;
}

}  // namespace fuzz_image
