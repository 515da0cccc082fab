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

PreparedMember prepare_bitmap(const std::string& rom_file_name, std::span<const std::uint8_t> rom_file,
                              std::uint8_t option_code, std::uint8_t image_flag_bit,
                              const std::string& load_address_text)
{
    bool epa = is_epa_pattern(option_code);
    BitmapConversion converted =
        convert_bitmap(rom_file, epa ? BitmapKind::epa : BitmapKind::logo, epa ? 0 : image_flag_bit);
    if (converted.result == 0) {
        out_write(converted.message);
        PreparedMember prepared;
        prepared.end_run = true;
        return prepared;
    }
    return prepared_from(make_member(converted.bytes, rom_file_name, load_address_text));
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

PreparedMember prepare_component(const std::string& rom_file_name, std::span<const std::uint8_t> rom_file,
                                 std::uint8_t option_code, std::uint8_t image_flag_bit,
                                 const std::string& load_address_text)
{
    if (option_code == option::mib) {
        return prepared_from(make_member(build_mib_document(rom_file), rom_file_name, load_address_text));
    }
    if (option_code != option::kwtflash) {
        if (starts_with_bytes(rom_file, 'B', 'M')) {
            return prepare_bitmap(rom_file_name, rom_file, option_code, image_flag_bit, load_address_text);
        }
        if (starts_with_bytes(rom_file, 'M', 'Z')) {
            return prepared_from(make_member(exe_payload(rom_file), rom_file_name, load_address_text));
        }
    }
    return prepared_from(make_member(rom_file, rom_file_name, load_address_text));
}
