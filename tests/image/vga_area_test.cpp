#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "image/vga_area.h"
#include "support/fixtures.h"

namespace {

constexpr std::uint32_t top_base = 0x10000;
constexpr char marker[] = "BtBkVgaRom";

struct MarkerCase {
    const char* what;
    std::uint32_t image_size;
    std::vector<std::uint32_t> markers;     // offsets above top_base that get the whole marker
    std::vector<std::uint32_t> first_bytes;  // offsets above top_base that get only its first byte
    std::optional<std::uint32_t> area;
};

// The area follows the first block-aligned marker; stray first bytes and markers off a block
// start are stepped over, and a marker at or just below the limit leaves no area.
TEST(VgaAreaTest, TheAreaFollowsTheFirstMarkerThatStartsABlock)
{
    const std::uint32_t limit = vga_area_limit();
    const MarkerCase cases[] = {
        {"no marker", 0x30000, {}, {}, std::nullopt},
        {"a marker at the first block", 0x30000, {0}, {}, 0x10},
        {"a marker off a block start only", 0x30000, {0x105}, {}, std::nullopt},
        {"a first byte off a block start before a marker", 0x30000, {0x200}, {0x101}, 0x210},
        {"a lone first byte at a block start before a marker", 0x30000, {0x300}, {0x100, 0x20F}, 0x310},
        {"an unaligned marker before an aligned one", 0x30000, {0x408, 0x500}, {}, 0x510},
        {"the first of two aligned markers", 0x30000, {0x600, 0x700}, {}, 0x610},
        {"a marker just below the limit", 0x30000, {limit - 0x10}, {}, std::nullopt},
        {"a marker at the limit", 0x30000, {limit}, {}, std::nullopt},
        {"a marker past the limit", 0x30000, {limit + 0x10}, {}, std::nullopt},
        {"a marker whose block passes the image's end", top_base + 0x808, {0x800}, {}, std::nullopt},
        {"a marker in the last whole block of a short image", top_base + 0x810, {0x800}, {}, 0x810},
    };
    for (const MarkerCase& c : cases) {
        Bytes image = blank_image(c.image_size);
        for (std::uint32_t at : c.first_bytes) {
            image[top_base + at] = static_cast<std::uint8_t>(marker[0]);
        }
        for (std::uint32_t at : c.markers) {
            std::size_t room = std::min<std::size_t>(std::strlen(marker), image.size() - (top_base + at));
            std::memcpy(image.data() + top_base + at, marker, room);
        }
        EXPECT_EQ(find_vga_area(image, top_base), c.area) << c.what;
    }
}

}  // namespace
