#include "reports/listing.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "image/chain.h"
#include "image/component_kinds.h"
#include "image/vga_area.h"
#include "reports/formatted.h"

namespace {

// Row 0 shows at least a whole bank for the system BIOS, or one byte more than its span.
constexpr std::uint32_t smallest_system_bios_span = 0x10000;
// Counted from 1, the headings Compressed-Size and Original-File-Name in column_header begin at 40
// and 56, so these constants and that text have to change together.
constexpr int compressed_size_column = 40;
constexpr int file_name_column = 56;
constexpr std::size_t item_name_width = 16;

constexpr std::string_view column_header =
    " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n";
// 80 characters without a line feed: the console wraps to the first row.
constexpr std::string_view header_rule =
    "================================================================================";

// The listing name of the kind padded to the column: for a slot kind with the slot's character
// and for another kind of several segments with its number behind it ("GROUP ROM[ 2]").
std::string kind_item_name(const ComponentKind& kind, std::uint16_t load_segment)
{
    std::string name(kind.listing_name);
    if (range_holds(kind.segments, load_segment)) {
        unsigned index = static_cast<unsigned>(load_segment - kind.segments.first);
        if (kind.slots != nullptr) {
            name += '[';
            name += slot_character(*kind.slots, index);
            name += ']';
        } else if (range_size(kind.segments) > 1) {
            name += formatted("[%2u]", index);
        }
    }
    name.resize(std::max(name.size(), item_name_width), ' ');
    return name;
}

std::uint32_t row_span(const MemberHeader& header)
{
    // Only the low 32 bits of the span are kept, as the totals and size columns are 32 bits wide.
    return static_cast<std::uint32_t>(member_span(header) & 0xFFFFFFFFu);
}

std::uint32_t adjusted_system_bios_span(std::uint32_t span)
{
    // The step is at 0x10000: a span of 0xFFFF becomes 0x10000, while 0x10000 itself becomes
    // 0x10001.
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
    // Without a NUL, find returns npos and substr keeps the whole name.
    return text.substr(0, text.find('\0'));
}

// The row is said in three parts, because the size text varies in length and the next field has to
// start at its own column. Only the last part carries the line feed.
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
    if (const ComponentKind* kind = kind_listed_at(load_segment)) {
        return kind_item_name(*kind, load_segment);
    }
    char text[item_name_width + 8];
    std::snprintf(text, sizeof text, "Other(%04X:%04X)", load_segment, load_offset);
    return text;
}

std::string size_field(std::uint32_t value, bool leading_blanks)
{
    // In single precision, the listing's own rounding of sizes; taken as the unsigned count it is
    // (a member claiming 0xFFFFFFFF bytes is no negative size).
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
    // Row 0 shows and counts the adjusted span, not the one in the header, so listed_total agrees
    // with the printed column.
    totals.system_bios_span = adjusted_system_bios_span(row_span(system_bios.header));
    totals.listed_total = totals.system_bios_span;
    std::uint8_t row_number = 0;
    say_row(said, row_number, "System BIOS     ", system_bios.header.original_size, totals.system_bios_span,
            system_bios.header.name);

    // The walk starts at the area start, separately from the system BIOS read above, and
    // listing_rule decides how it goes through the chain. The first entry that is not a member
    // ends it.
    ChainCursor cursor = chain_from(image, layout.area_start, listing_rule(layout));
    for (ChainStep step = current_entry(cursor); step.entry == ChainEntry::member; step = current_entry(cursor)) {
        ++row_number;
        say_row(said, row_number, item_name(step.header.load_segment, step.header.load_offset),
                step.header.original_size, step.span, step.header.name);
        totals.listed_total += step.span;
        // The row has already been said and counted at this point, so a microcode member whose
        // capture fails fatally still appears in the listing and in the returned totals.
        if (step.header.load_segment == microcode_segment) {
            capture_microcode_member(microcode, image, step, said);
            if (is_fatal(said)) {
                return totals;
            }
        }
        // current_entry does not move on by itself in this loop; without this call the same member
        // would be listed again.
        step_over(cursor, step);
    }
    return totals;
}

void say_bootblock_vga_line(Outcome& said, ImageView image, const ImageLayout& layout)
{
    std::optional<std::uint32_t> area_offset = find_vga_area(image, layout.top_base);
    // The area can exist without holding a ROM, so both tests are needed; in either other case
    // nothing is said.
    if (area_offset && vga_area_holds_rom(image, layout.top_base, *area_offset)) {
        say(said, "\n ****** On Board VGA ROM In BootBlock ******\n");
    }
}
