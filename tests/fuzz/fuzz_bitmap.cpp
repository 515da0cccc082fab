// convert_bitmap over arbitrary bytes, as a logo and as an EPA pattern, with flag 0 and 1. Beyond
// what the sanitizers catch, every result must hang together: a refusal is a message and no
// bytes, a conversion is a whole file framed by "KWBM" and a palette of 6-bit values.
//
// The one change made to the bytes: the picture height (up to 65535 rows, each up to 2576
// bytes) is taken modulo 601. A taller picture only runs the same row loop longer, and a
// few such inputs would otherwise take most of a run; 601 still reaches past every height the
// conversion tells apart (465, 480).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "preparation/bitmap.h"

namespace {

constexpr std::size_t height_field = 0x16;
constexpr std::uint16_t height_bound = 601;
constexpr std::size_t output_header_bytes = 8;
constexpr std::size_t palette_magic_bytes = 4;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void check_refusal(const BitmapConversion& conversion)
{
    require(conversion.bytes.empty());
    require(said_text(conversion.said) == bitmap_colours_refused || said_text(conversion.said) == bitmap_size_refused);
}

void check_converted(const BitmapConversion& conversion)
{
    require(conversion.colours == 16 || conversion.colours == 256);
    require(conversion.said.messages.empty());
    const std::size_t colours = conversion.colours;
    const std::size_t palette_bytes = palette_magic_bytes + 3 * colours;
    const std::vector<std::uint8_t>& file = conversion.bytes;
    require(file.size() >= output_header_bytes + palette_bytes);
    require(std::string_view(reinterpret_cast<const char*>(file.data()), 4) == "KWBM");
    require(read_le16(file.data() + 4) != 0 && read_le16(file.data() + 6) != 0);
    const std::size_t palette = file.size() - palette_bytes;
    require(std::string_view(reinterpret_cast<const char*>(file.data() + palette), 4) == "RGB ");
    for (std::size_t at = palette + palette_magic_bytes; at < file.size(); ++at) {
        require(file[at] < 64);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bmp(data, data + size);
    if (bmp.size() >= height_field + 2) {
        write_le16(bmp.data() + height_field,
                   static_cast<std::uint16_t>(read_le16(bmp.data() + height_field) % height_bound));
    }
    for (BitmapKind kind : {BitmapKind::logo, BitmapKind::epa}) {
        const BitmapConversion with_presets = convert_bitmap(bmp, kind, 0);
        const BitmapConversion without = convert_bitmap(bmp, kind, 1);
        for (const BitmapConversion* conversion : {&with_presets, &without}) {
            if (conversion->colours == 0) {
                check_refusal(*conversion);
            } else {
                check_converted(*conversion);
            }
        }
        // The flag changes nothing but the palette presets of a 16-colour picture.
        require(with_presets.colours == without.colours && said_text(with_presets.said) == said_text(without.said));
        if (with_presets.colours != 16) {
            require(with_presets.bytes == without.bytes);
        }
    }
    return 0;
}
