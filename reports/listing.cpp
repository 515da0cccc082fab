#include "reports/listing.h"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "image/chain.h"
#include "image/slots.h"
#include "image/vga_area.h"
#include "reports/formatted.h"

namespace {

// Row 0 shows at least a whole bank for the system BIOS, or one byte more than its span.
constexpr std::uint32_t smallest_system_bios_span = 0x10000;
constexpr int compressed_size_column = 40;
constexpr int file_name_column = 56;
constexpr std::size_t item_name_width = 16;

constexpr std::string_view column_header =
    " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n";
// 80 characters without a line feed: the console wraps to the first row.
constexpr std::string_view header_rule =
    "================================================================================";

struct FixedItemName {
    std::uint16_t load_segment;
    const char* name;
};

constexpr std::array<FixedItemName, 43> fixed_item_names{{
    {0x4000, "LOGO BitMap     "}, {0x4001, "CPU micro code  "}, {0x4002, "EPA pattern     "},
    {0x4003, "ACPI table      "}, {0x4004, "VSA driver      "}, {0x4005, "HPM ROM         "},
    {0x4006, "HPC ROM         "}, {0x4007, "VRS ROM         "}, {0x4008, "FNT0 ROM        "},
    {0x4009, "FNT1 ROM        "}, {0x400A, "FNT2 ROM        "}, {0x400B, "FNT3 ROM        "},
    {0x400C, "FNT4 ROM        "}, {0x400D, "FNT5 ROM        "}, {0x400E, "YGROUP ROM      "},
    {0x400F, "MIB ROM         "}, {0x4010, "EPA1 ROM        "}, {0x4011, "LOGO1 ROM       "},
    {0x4012, "OEM0 CODE       "}, {0x4013, "OEM1 CODE       "}, {0x4014, "OEM2 CODE       "},
    {0x4015, "OEM3 CODE       "}, {0x4016, "OEM4 CODE       "}, {0x4017, "OEM5 CODE       "},
    {0x4018, "OEM6 CODE       "}, {0x4019, "OEM7 CODE       "}, {0x401A, "EPA2 ROM        "},
    {0x401B, "EPA3 ROM        "}, {0x401C, "EPA4 ROM        "}, {0x401D, "EPA5 ROM        "},
    {0x401E, "EPA6 ROM        "}, {0x401F, "EPA7 ROM        "}, {0x4020, "LOGO2 ROM       "},
    {0x4021, "LOGO3 ROM       "}, {0x4022, "LOGO4 ROM       "}, {0x4023, "LOGO5 ROM       "},
    {0x4024, "LOGO6 ROM       "}, {0x4025, "LOGO7 ROM       "}, {0x4026, "Flash ROM       "},
    {0x4027, "NNOPROM         "}, {0x4028, "ROS ROM         "}, {0x407F, "XGROUP CODE     "},
    {0x4100, "XGROUP CODE     "},
}};

constexpr std::uint16_t first_group_segment = 0x4029;
constexpr std::uint16_t last_group_segment = 0x4044;

std::string format_item_name(const char* format, int value)
{
    char text[item_name_width + 8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ranged_item_name(std::uint16_t load_segment, std::uint16_t load_offset)
{
    if (load_segment >= first_group_segment && load_segment <= last_group_segment) {
        return format_item_name("GROUP ROM[%2d]   ", load_segment - first_group_segment);
    }
    const SlotFamily* family = slot_family_of_segment(load_segment);
    if (family != nullptr && load_segment < compared_slot_end) {
        static constexpr const char* formats[] = {"VGA ROM[%c]      ", "PCI driver[%c]   ", "ISA ROM[%c]      "};
        char slot = slot_character(*family, load_segment - family->base);
        return format_item_name(formats[static_cast<std::size_t>(family->kind)], slot);
    }
    char text[item_name_width + 8];
    std::snprintf(text, sizeof text, "Other(%04X:%04X)", load_segment, load_offset);
    return text;
}

std::uint32_t row_span(const MemberHeader& header)
{
    return static_cast<std::uint32_t>(member_span(header) & 0xFFFFFFFFu);
}

std::uint32_t adjusted_system_bios_span(std::uint32_t span)
{
    return span < smallest_system_bios_span ? smallest_system_bios_span : span + 1;
}

void say_title(Outcome& said, const std::string& input_file_name)
{
    std::string text = formatted("\n              ******** %12s BIOS component ********\n\n", input_file_name.c_str());
    text += column_header;
    text += header_rule;
    say(said, std::move(text));
}

// The stored name as a C string would show it: up to its first NUL byte.
std::string_view shown_file_name(const std::string& name)
{
    std::string_view text = name;
    return text.substr(0, text.find('\0'));
}

void say_row(Outcome& said, std::uint8_t row_number, const std::string& name, std::uint32_t original_size,
             std::uint32_t compressed_size, const std::string& file_name)
{
    say(said, formatted(" %2d. ", row_number) + name + size_field(original_size, true));
    say_at_column(said, compressed_size_column, size_field(compressed_size, false));
    say_at_column(said, file_name_column, std::string(shown_file_name(file_name)) + "\n");
}

}  // namespace

std::string item_name(std::uint16_t load_segment, std::uint16_t load_offset)
{
    for (const FixedItemName& fixed : fixed_item_names) {
        if (fixed.load_segment == load_segment) {
            return fixed.name;
        }
    }
    return ranged_item_name(load_segment, load_offset);
}

std::string size_field(std::uint32_t value, bool leading_blanks)
{
    // In single precision, as the listing has always shown sizes; from 2 GiB on as the unsigned
    // count it is (a member claiming 0xFFFFFFFF bytes is no negative size).
    float kilobytes = static_cast<float>(value / 1024.0);
    char text[48];
    std::snprintf(text, sizeof text, "%s%01X%04Xh(%.2fK)", leading_blanks ? "  " : "", value >> 16, value & 0xFFFFu,
                  static_cast<double>(kilobytes));
    return text;
}

ListingTotals list_components(ImageView image, const ImageLayout& layout, const std::string& input_file_name,
                              MicrocodeCapture& microcode, Outcome& said)
{
    say_title(said, input_file_name);

    // Row 0 is shown whatever the system BIOS position holds.
    ChainStep system_bios = walk_members(image, layout.system_bios_offset);
    ListingTotals totals;
    totals.system_bios_span = adjusted_system_bios_span(row_span(system_bios.header));
    totals.listed_total = totals.system_bios_span;
    std::uint8_t row_number = 0;
    say_row(said, row_number, "System BIOS     ", system_bios.header.original_size, totals.system_bios_span,
            system_bios.header.name);

    ChainCursor cursor = chain_from(image, layout.area_start, listing_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        ++row_number;
        say_row(said, row_number, item_name(step.header.load_segment, step.header.load_offset),
                step.header.original_size, step.span, step.header.name);
        totals.listed_total += step.span;
        if (step.header.load_segment == microcode_segment) {
            capture_microcode_member(microcode, image, step, said);
            if (is_fatal(said)) {
                return totals;
            }
        }
        step_over(cursor, step);
    }
    return totals;
}

void say_bootblock_vga_line(Outcome& said, ImageView image, const ImageLayout& layout)
{
    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    if (area_offset && vga_area_holds_rom(image, layout.top_base, *area_offset)) {
        say(said, "\n ****** On Board VGA ROM In BootBlock ******\n");
    }
}
