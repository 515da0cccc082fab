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

std::optional<ImageBytes> converted_bitmap(std::span<const std::uint8_t> picture, bool epa, std::uint8_t image_flag_bit,
                                           const PictureRules& rules, Outcome& said)
{
    PictureSource source = picture_source(picture, rules);
    if (source.form == PictureSource::Form::refused) {
        say_failure(said, rules.file_name.empty() ? source.refusal
                                                  : std::string(rules.file_name) + ": " + source.refusal);
        end_as(said, Ending::failed_stop);
        return std::nullopt;
    }
    if (source.form == PictureSource::Form::depth_refused) {
        say(said, std::string(bitmap_colours_refused));
        end_as(said, Ending::stop);
        return std::nullopt;
    }
    std::span<const std::uint8_t> bmp = source.form == PictureSource::Form::read ? source.bmp : picture;
    BitmapConversion converted =
        convert_bitmap(bmp, epa ? BitmapKind::epa : BitmapKind::logo, epa ? 0 : image_flag_bit);
    if (has_failed(converted.said)) {
        // The refusal's words, and the run stops without counting the option as failed.
        add_messages(said, converted.said);
        end_as(said, Ending::stop);
        return std::nullopt;
    }
    return std::move(converted.bytes);
}

bool is_epa_pattern(std::uint8_t option_code)
{
    return option_code == option::epa || option_code == option::epa1 ||
           (option_code >= option::epa2 && option_code <= option::epa7);
}

bool is_picture_option(std::uint8_t option_code)
{
    return option_code == option::logo || option_code == option::logo1 ||
           (option_code >= option::logo2 && option_code <= option::logo7) || is_epa_pattern(option_code);
}

PictureRules dos_picture_rules(std::uint8_t option_code)
{
    PictureRules rules;
    rules.picture_kind = is_picture_option(option_code);
    rules.kind_words = is_epa_pattern(option_code) ? "an EPA pattern" : "a logo";
    return rules;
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

std::optional<ImageBytes> component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                                           std::uint8_t image_flag_bit, Outcome& said, const PictureRules& rules)
{
    if (option_code == option::mib) {
        return build_mib_document(rom_file);
    }
    PictureFormat format = picture_format(rom_file);
    bool picture = format == PictureFormat::bmp ? option_code != option::kwtflash
                                                : format != PictureFormat::none && rules.picture_kind;
    if (picture) {
        return converted_bitmap(rom_file, is_epa_pattern(option_code), image_flag_bit, rules, said);
    }
    if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'M', 'Z')) {
        return exe_payload(rom_file);
    }
    return ImageBytes(rom_file.begin(), rom_file.end());
}

std::optional<ImageBytes> prepare_component(const std::string& rom_file_name, std::span<const std::uint8_t> rom_file,
                                            std::uint8_t option_code, std::uint8_t image_flag_bit,
                                            const std::string& load_address_text, const ProgressHook& progress,
                                            Outcome& said)
{
    PictureRules rules = dos_picture_rules(option_code);
    rules.file_name = rom_file_name;
    std::optional<ImageBytes> source = component_source(rom_file, option_code, image_flag_bit, said, rules);
    if (!source) {
        return std::nullopt;
    }
    return make_member(*source, rom_file_name, load_address_text, progress, said);
}
