#include "preparation/packaged_inputs.h"

#include "image/component_kinds.h"
#include "platform/byte_order.h"
#include "preparation/bitmap.h"
#include "preparation/member_making.h"
#include "preparation/mib_document.h"

namespace {

constexpr std::size_t exe_header_paragraphs_offset = 8;
constexpr std::uint32_t paragraph_size = 16;

}  // namespace

PreparedBytes converted_bitmap(std::span<const std::uint8_t> picture, bool epa, std::uint8_t image_flag_bit,
                               const PictureRules& rules, Outcome& said)
{
    PictureSource source = picture_source(picture, rules);
    if (source.form == PictureSource::Form::refused) {
        say_failure(said, rules.file_name.empty() ? source.refusal
                                                  : std::string(rules.file_name) + ": " + source.refusal);
        end_as(said, Ending::failed_stop);
        return PreparedBytes{std::nullopt, Reason::picture_unusable, source.refusal};
    }
    if (source.form == PictureSource::Form::depth_refused) {
        say(said, std::string(bitmap_colours_refused));
        end_as(said, Ending::stop);
        return PreparedBytes{std::nullopt, Reason::picture_colours};
    }
    std::span<const std::uint8_t> bmp = source.form == PictureSource::Form::read ? source.bmp : picture;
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
    return component_kind(option_code).picture == StoredPicture::epa;
}

bool is_picture_option(std::uint8_t option_code)
{
    return component_kind(option_code).picture != StoredPicture::none;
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
    // The header size is stored in paragraphs: a field of 32 puts the payload at 32 * 16 = 512.
    // The field ends at byte 10, so a shorter file counts as having no header and comes back
    // whole.
    std::uint32_t payload = executable.size() >= exe_header_paragraphs_offset + 2
                                ? read_le16(executable.data() + exe_header_paragraphs_offset) * paragraph_size
                                : 0;
    // A header that reaches the end of the file or beyond leaves no payload; an empty file ends
    // here too, as 0 >= 0.
    if (payload >= executable.size()) {
        return {};
    }
    return ImageBytes(executable.begin() + payload, executable.end());
}

PreparedBytes component_source(std::span<const std::uint8_t> rom_file, std::uint8_t option_code,
                               std::uint8_t image_flag_bit, Outcome& said, const PictureRules& rules)
{
    if (option_code == option::mib) {
        return PreparedBytes{build_mib_document(rom_file)};
    }
    PictureFormat format = picture_format(rom_file);
    bool picture = format == PictureFormat::bmp ? option_code != option::kwtflash
                                                : format != PictureFormat::none && rules.picture_kind;
    if (picture) {
        return converted_bitmap(rom_file, is_epa_pattern(option_code), image_flag_bit, rules, said);
    }
    if (option_code != option::kwtflash && starts_with_bytes(rom_file, 'M', 'Z')) {
        return PreparedBytes{exe_payload(rom_file)};
    }
    return PreparedBytes{ImageBytes(rom_file.begin(), rom_file.end())};
}
