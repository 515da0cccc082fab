#include "preparation/packaged_inputs.h"

#include "platform/byte_order.h"
#include "platform/console.h"
#include "preparation/bitmap.h"
#include "preparation/member_making.h"
#include "preparation/mib_document.h"
#include "preparation/option_codes.h"

namespace {

constexpr std::size_t exe_header_paragraphs_offset = 8;
constexpr std::uint32_t paragraph_size = 16;

PreparedMember prepared_from(MadeMember made)
{
    PreparedMember prepared;
    prepared.member = std::move(made.member);
    prepared.fatal = std::move(made.fatal);
    return prepared;
}

ComponentSource bitmap_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                              std::uint8_t image_flag_bit)
{
    bool epa = is_epa_pattern(option_code);
    BitmapConversion converted =
        convert_bitmap(rom_file, epa ? BitmapKind::epa : BitmapKind::logo, epa ? 0 : image_flag_bit);
    ComponentSource source;
    if (converted.result == 0) {
        source.refusal = std::move(converted.message);
        return source;
    }
    source.bytes = std::move(converted.bytes);
    return source;
}

}  // namespace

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

ComponentSource component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                                 std::uint8_t image_flag_bit)
{
    ComponentSource source;
    if (option_code == option::mib) {
        source.bytes = build_mib_document(rom_file);
    } else if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'B', 'M')) {
        return bitmap_source(rom_file, option_code, image_flag_bit);
    } else if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'M', 'Z')) {
        source.bytes = exe_payload(rom_file);
    } else {
        source.bytes = ImageBytes(rom_file.begin(), rom_file.end());
    }
    return source;
}

PreparedMember prepare_component(const std::string& rom_file_name, std::span<const std::uint8_t> rom_file,
                                 std::uint8_t option_code, std::uint8_t image_flag_bit,
                                 const std::string& load_address_text)
{
    ComponentSource source = component_source(rom_file, option_code, image_flag_bit);
    if (!source.bytes) {
        out_write(source.refusal);
        PreparedMember prepared;
        prepared.end_run = true;
        return prepared;
    }
    return prepared_from(make_member(*source.bytes, rom_file_name, load_address_text));
}
