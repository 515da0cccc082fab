#include "preparation/packaged_inputs.h"

#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "preparation/member_making.h"
#include "preparation/mib_document.h"
#include "preparation/option_codes.h"

namespace {

constexpr std::size_t exe_header_paragraphs_offset = 8;
constexpr std::uint32_t paragraph_size = 16;

}  // namespace

PreparedBytes converted_bitmap(std::span<const std::uint8_t> bmp, bool epa, std::uint8_t image_flag_bit, Outcome& said)
{
    BitmapConversion converted =
        convert_bitmap(bmp, epa ? BitmapKind::epa : BitmapKind::logo, epa ? 0 : image_flag_bit);
    if (has_failed(converted.said)) {
        // The refusal's words, and the run stops without counting the option as failed.
        add_messages(said, converted.said);
        end_as(said, Ending::stop);
        return PreparedBytes{std::nullopt, converted.refusal};
    }
    return PreparedBytes{std::move(converted.bytes)};
}

bool is_epa_pattern(std::uint8_t option_code)
{
    return option_code == option::epa || option_code == option::epa1 ||
           (option_code >= option::epa2 && option_code <= option::epa7);
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, char a, char b)
{
    return bytes.size() >= 2 && bytes[0] == static_cast<std::uint8_t>(a) && bytes[1] == static_cast<std::uint8_t>(b);
}

ImageBytes exe_payload(std::span<const std::uint8_t> executable)
{
    std::uint32_t payload = executable.size() >= exe_header_paragraphs_offset + 2
                                ? read_le16(executable.data() + exe_header_paragraphs_offset) * paragraph_size
                                : 0;
    if (payload >= executable.size()) {
        return {};
    }
    return ImageBytes(executable.begin() + payload, executable.end());
}

PreparedBytes component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                               std::uint8_t image_flag_bit, Outcome& said)
{
    if (option_code == option::mib) {
        return PreparedBytes{build_mib_document(rom_file)};
    }
    if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'B', 'M')) {
        return converted_bitmap(rom_file, is_epa_pattern(option_code), image_flag_bit, said);
    }
    if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'M', 'Z')) {
        return PreparedBytes{exe_payload(rom_file)};
    }
    return PreparedBytes{ImageBytes(rom_file.begin(), rom_file.end())};
}
