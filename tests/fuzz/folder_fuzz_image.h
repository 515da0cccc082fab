// The images the folder targets build on and compare: a small image with a stored system BIOS
// member, a boot-block marker record and a chain of the fuzzer's bytes at the start of the
// component area, so that the members, the free space and the checksums are where bytes land;
// or the same image with a chain of sound members that ends in free space, where adds land.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_image.h"
#include "image/layout.h"
#include "platform/byte_order.h"

namespace folder_fuzz {

inline constexpr std::uint32_t image_size = 0x20000;
inline constexpr std::uint32_t area_start = 0x10000;
inline constexpr std::uint32_t area_bytes = 0xA000;

inline ImageBytes image_from(std::span<const std::uint8_t> chain)
{
    ImageBytes image(image_size, 0xFF);
    std::uint8_t header[34] = {32, 0, '-', 'l', 'h', '0', '-'};
    write_le32(header + 7, 0x100);
    write_le32(header + 11, 0x100);
    write_le16(header + 17, 0x5000);
    header[21] = 7;
    std::memcpy(header + 22, "sys.bin", 7);
    std::memcpy(image.data(), header, sizeof header);
    std::uint32_t marker = 0x1F800;
    std::memcpy(image.data() + marker, "*BBSS*", 6);
    write_le16(image.data() + marker + 8, 0xF000);
    write_le16(image.data() + marker + 12, 0xA000);
    std::copy_n(chain.begin(), std::min<std::size_t>(chain.size(), area_bytes), image.begin() + area_start);
    return image;
}

// The image with the generator's sound members (a text, a logo, CPU microcode and a VGA ROM)
// as its chain, then free space to the area's end.
inline const ImageBytes& sound_chain_image()
{
    static const ImageBytes made = [] {
        std::vector<std::uint8_t> chain;
        for (const std::vector<std::uint8_t>& member : fuzz_image::sound_members().members) {
            chain.insert(chain.end(), member.begin(), member.end());
        }
        return image_from(chain);
    }();
    return made;
}

}  // namespace folder_fuzz
