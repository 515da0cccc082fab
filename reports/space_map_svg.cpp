/*
 * Builds an SVG picture as one string from a finished inspection: two horizontal bars drawn to
 * scale, member labels beneath and a list of problems. Bar turns byte positions into x
 * coordinates, and the shared drawing helpers take a Bar, so they serve both scales. Elements are
 * painted in the order they are appended, so later ones cover earlier ones. The picture's height
 * and width are passed by reference and change as labels and problems are placed, which is why the
 * svg tag is put together after the body.
 */
#include "reports/space_map_svg.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "reports/formatted.h"
#include "reports/inspection_json.h"
#include "reports/microcode.h"

namespace {

constexpr double picture_width = 1200;
constexpr double bar_left = 40;
constexpr double bar_width = picture_width - 2 * bar_left;
constexpr double bar_height = 36;
constexpr double overview_top = 110;
constexpr double area_top = 270;
constexpr double heading_above_bar = 60;
constexpr double facts_above_bar = 44;
constexpr double label_top = area_top + bar_height + 26;
constexpr double label_step = 18;
constexpr double character_width = 7.3;  // of the 12-pixel monospace font
constexpr double smallest_mark = 2;      // a region narrower than this is still drawn this wide
constexpr std::uint32_t boot_block_bytes = 0x20000;

constexpr std::array<const char*, 10> kind_colours = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#76b7b2",
                                                      "#edc948", "#9c755f", "#e15759", "#ff9da7", "#86bcb6"};
constexpr const char* system_bios_colour = "#5b5b8f";
constexpr const char* free_colour = "#e8e8e8";
constexpr const char* reserve_colour = "#222222";
constexpr const char* problem_colour = "#d00000";

// Text that starts at x, or ends there when it would pass the right edge of the bars.
std::string anchored_text(double x, double y, const char* css_class, const std::string& text)
{
    // Estimates the width at 7.3 pixels a character: 20 characters take 146, so beyond x = 1014
    // the text ends at x instead of starting there. The text goes in unescaped, so callers pass
    // words without markup characters.
    bool from_right = x + character_width * static_cast<double>(text.size()) > bar_left + bar_width;
    return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" class=\"" + css_class + "\"" +
           (from_right ? " text-anchor=\"end\"" : "") + ">" + text + "</text>\n";
}

// One pass over the input, so the & of an entity it has written is not escaped again. Quotes are
// covered too, which lets the result stand in an attribute.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// 1536 gives "1.50 KiB", 1023 gives "1023 B".
std::string size_words(std::uint64_t bytes)
{
    if (bytes >= 1024) {
        return formatted("%.2f KiB", static_cast<double>(bytes) / 1024.0);
    }
    return formatted("%llu B", static_cast<unsigned long long>(bytes));
}

// A bar of the picture: the byte range it shows and where it is drawn.
struct Bar {
    std::uint64_t first = 0;
    // Must be greater than first, because x() divides by the difference.
    std::uint64_t end = 1;
    double top = 0;

    double x(std::uint64_t position) const
    {
        // A position off the bar is moved to the nearer end, which also keeps p - first from
        // wrapping. On a bar from 0 to 0x40000, 0x20000 falls at 40 + 1120 / 2 = 600.
        std::uint64_t p = std::clamp(position, first, end);
        return bar_left + bar_width * static_cast<double>(p - first) / static_cast<double>(end - first);
    }
    // Because of the minimum, a range wholly off the bar still comes out 2 wide at an edge; test
    // shows() first where that can happen.
    double width(std::uint64_t from, std::uint64_t to) const { return std::max(smallest_mark, x(to) - x(from)); }
    bool shows(std::uint64_t from, std::uint64_t to) const { return to > first && from < end; }
};

// The title becomes the tooltip that browsers show and is escaped here; fill and extra go in as
// raw markup.
std::string rectangle(const Bar& bar, std::uint64_t from, std::uint64_t to, const char* fill, const std::string& title,
                      const char* extra = "")
{
    return formatted(
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\" %s><title>%s</title></rect>\n",
        bar.x(from), bar.top, bar.width(from, to), bar_height, fill, extra, escaped(title).c_str());
}

// A bracket above the bar over a region, with its label.
std::string bracket(const Bar& bar, std::uint64_t from, std::uint64_t to, double lift, const std::string& label)
{
    // Without this test a region outside the bar would leave a 2-pixel bracket at its edge.
    if (!bar.shows(from, to)) {
        return {};
    }
    double left = bar.x(from);
    double right = left + bar.width(from, to);
    // A larger lift puts the bracket higher; callers use 10 and 26, so two labels over the same
    // spot stand 16 pixels apart.
    double y = bar.top - lift;
    return formatted("<path d=\"M%.2f %.2f V%.2f H%.2f V%.2f\" fill=\"none\" stroke=\"#333\"/>\n", left, bar.top - 2, y,
                     right, bar.top - 2) +
           formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"region\">%s</text>\n", left, y - 4, escaped(label).c_str());
}

// Row 0 stands for the system BIOS. The rest are coloured by load segment modulo 10, so equal
// segments share a colour and unequal ones may: 0x4001 is 16385, remainder 5, "#edc948".
const char* member_colour(const InspectedMember& member)
{
    if (member.row == 0) {
        return system_bios_colour;
    }
    return kind_colours[member.header.load_segment % kind_colours.size()];
}

std::string member_label(const InspectedMember& member)
{
    return formatted("#%u %s \xE2\x80\x94 %s \xE2\x80\x94 %s (packed %s, at 0x%X)", member.row, member.kind.c_str(),
                     printable_name(member.header.name).c_str(), size_words(member.header.original_size).c_str(),
                     size_words(member.span).c_str(), member.position);
}

// Puts the system BIOS first, then the members in inspection order. The pointers lead into
// inspection, which must outlive the result.
std::vector<const InspectedMember*> drawn_members(const ImageInspection& inspection)
{
    std::vector<const InspectedMember*> members;
    if (inspection.system_bios) {
        members.push_back(&*inspection.system_bios);
    }
    for (const InspectedMember& member : inspection.members) {
        members.push_back(&member);
    }
    return members;
}

std::set<unsigned> rows_with_problems(const ImageInspection& inspection)
{
    std::set<unsigned> rows;
    for (const InspectionProblem& problem : inspection.problems) {
        // A problem without a row marks no member, though problem_list still prints it.
        if (problem.row) {
            rows.insert(*problem.row);
        }
    }
    return rows;
}

std::string overview(const ImageInspection& inspection)
{
    const ImageLayout& layout = inspection.layout;
    // An image of size 0 gets a bar one byte long, since x() needs end greater than first.
    Bar bar{0, std::max<std::uint64_t>(inspection.image_size, 1), overview_top};
    std::string text = formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"heading\">the whole image, 0x0 to 0x%X</text>\n",
                                 bar_left, bar.top - heading_above_bar, inspection.image_size);
    text += rectangle(bar, 0, inspection.image_size, "#fafafa", "image", "stroke=\"#999\"");
    text += rectangle(bar, layout.area_start, layout.area_end, "#cfe3f5",
                      formatted("compressed area 0x%X to 0x%X", layout.area_start, layout.area_end));
    if (inspection.system_bios) {
        const InspectedMember& bios = *inspection.system_bios;
        // Widened to 64 bits before adding, so position plus span cannot wrap.
        text +=
            rectangle(bar, bios.position, std::uint64_t{bios.position} + bios.span, system_bios_colour, "system BIOS");
    }
    // An image of 0x40000 bytes gives 0x20000; for one shorter than the boot block the subtraction
    // would wrap, so it is bracketed from 0.
    std::uint64_t top = inspection.image_size >= boot_block_bytes ? inspection.image_size - boot_block_bytes : 0;
    text += bracket(bar, top, inspection.image_size, 10, "boot block");
    text += bracket(bar, layout.area_start, layout.area_end, 26,
                    formatted("compressed area (%s)",
                              size_words(layout.area_end - std::min(layout.area_end, layout.area_start)).c_str()));
    const MicrocodeFacts& microcode = inspection.microcode;
    if (microcode.area_found) {
        // The 0x10000 bytes may pass the image's end; x() cuts the rectangle there.
        text += std::string("<g class=\"microcode\">") +
                rectangle(bar, microcode.area_position, std::uint64_t{microcode.area_position} + microcode_area_bytes,
                          "#c9a227", "microcode area") +
                "</g>\n";
        text += anchored_text(bar.x(microcode.area_position), bar.top + bar_height + 14, "region",
                              formatted("microcode area 0x%X", microcode.area_position));
    }
    if (inspection.vga.area) {
        const BootBlockVga& vga = inspection.vga;
        text += rectangle(bar, vga.area_position, std::uint64_t{vga.area_position} + vga.room,
                          vga.present ? "#8e44ad" : "#e0c8ee",
                          vga.present ? "boot-block VGA ROM" : "boot-block VGA area (empty)");
        // 28 below the bar against 14 for the microcode label, so the two lines do not overprint
        // when the areas are close.
        text += anchored_text(bar.x(vga.area_position), bar.top + bar_height + 28, "region",
                              vga.present ? formatted("boot-block VGA ROM, %s", size_words(vga.rom_size).c_str())
                                          : std::string("boot-block VGA area, empty"));
    }
    return text;
}

// The compressed area's bar: from the system BIOS (when it lies just before the area) to the end
// of the area (or of the system BIOS behind it).
Bar area_bar(const ImageInspection& inspection)
{
    const ImageLayout& layout = inspection.layout;
    std::uint64_t first = layout.area_start;
    std::uint64_t end = layout.area_end;
    if (inspection.system_bios) {
        first = std::min<std::uint64_t>(first, inspection.system_bios->position);
        end = std::max<std::uint64_t>(end,
                                      std::uint64_t{inspection.system_bios->position} + inspection.system_bios->span);
    }
    // The bar stretches to any member that runs past the area's end; otherwise its rectangle would
    // be cut off at the edge.
    for (const InspectedMember& member : inspection.members) {
        end = std::max<std::uint64_t>(end, std::uint64_t{member.position} + member.span);
    }
    // An empty range becomes one byte long so that x() does not divide by zero.
    return Bar{first, std::max(end, first + 1), area_top};
}

std::string free_space_words(const ImageInspection& inspection)
{
    const FreeSpace& free = inspection.free_space;
    std::string words = free.found ? formatted("free space %s at 0x%X%s", size_words(free.size).c_str(), free.position,
                                               free.erased ? "" : " (not all 0xFF)")
                                   : std::string("no free space: the chain does not end in it");
    return words + formatted("; the last %u bytes before area end 0x%X are reserved", area_end_reserve,
                             inspection.layout.area_end);
}

// The members' labels stand one a row under the bar, the last member's on the top row, each
// starting at its member, so that no line from the bar to a label crosses another label.
std::string member_marks(const ImageInspection& inspection, const Bar& bar, double& height, double& width)
{
    std::set<unsigned> damaged = rows_with_problems(inspection);
    std::vector<const InspectedMember*> members = drawn_members(inspection);
    std::string text;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const InspectedMember& member = *members[i];
        bool bad = damaged.count(member.row) != 0;
        std::uint64_t end = std::uint64_t{member.position} + member.span;
        std::string label = member_label(member) + (bad ? " \xE2\x80\x94 has problems" : "");
        text += rectangle(bar, member.position, end, member_colour(member), label,
                          bad ? "stroke=\"#d00000\" stroke-width=\"3\"" : "stroke=\"#ffffff\" stroke-width=\"0.5\"");
        double middle = bar.x(member.position) + bar.width(member.position, end) / 2;
        // The last member gets 332 and each earlier one 18 more: three members stand at 368, 350
        // and 332. The lines stay clear of other labels as long as the members come in rising
        // position, since a label runs to the right from its own line.
        double y = label_top + label_step * static_cast<double>(members.size() - 1 - i);
        text += formatted("<path d=\"M%.2f %.2f V%.2f\" fill=\"none\" stroke=\"%s\" stroke-width=\"0.8\"/>\n", middle,
                          bar.top + bar_height, y - 4, bad ? problem_colour : "#777");
        text += formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"label%s\">%s</text>\n", middle + 4, y,
                          bad ? " problem" : "", escaped(label).c_str());
        // size() counts bytes, so each three-byte dash counts as two characters too many and the
        // estimate comes out a little wide. The width is never reduced, and bar_left serves as the
        // right margin.
        width = std::max(width, middle + 4 + character_width * static_cast<double>(label.size()) + bar_left);
    }
    // Replaces the caller's height rather than adding to it: three members give 332 + 54 + 10 =
    // 396.
    height = label_top + label_step * static_cast<double>(members.size()) + 10;
    return text;
}

// Sets height and width through member_marks, whose rectangles come last and so cover the
// free-space and reserve ones where they overlap.
std::string area_map(const ImageInspection& inspection, double& height, double& width)
{
    const ImageLayout& layout = inspection.layout;
    Bar bar = area_bar(inspection);
    std::string text =
        formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"heading\">compressed area, 0x%llX to 0x%llX, to scale</text>\n",
                  bar_left, bar.top - heading_above_bar, static_cast<unsigned long long>(bar.first),
                  static_cast<unsigned long long>(bar.end));
    text += formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"region\">%s</text>\n", bar_left, bar.top - facts_above_bar,
                      escaped(free_space_words(inspection)).c_str());
    text += rectangle(bar, bar.first, bar.end, "#ffffff", "area", "stroke=\"#999\"");
    std::uint64_t top = inspection.image_size >= boot_block_bytes ? inspection.image_size - boot_block_bytes : 0;
    text += bracket(bar, top, inspection.image_size, 10, "boot block");
    if (inspection.microcode.area_found) {
        std::uint64_t from = inspection.microcode.area_position;
        text += bracket(bar, from, from + microcode_area_bytes, 26, "microcode area");
    }
    const FreeSpace& free = inspection.free_space;
    if (free.found && free.size > 0) {
        text += std::string("<g class=\"free\">") +
                rectangle(bar, free.position, std::uint64_t{free.position} + free.size, free_colour,
                          formatted("free space: %s", size_words(free.size).c_str())) +
                "</g>\n";
        text += formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"label\">free</text>\n", bar.x(free.position) + 4,
                          bar.top + bar_height / 2 + 4);
    }
    // The first test keeps the subtraction from wrapping, so it has to stand before shows().
    if (layout.area_end > area_end_reserve && bar.shows(layout.area_end - area_end_reserve, layout.area_end)) {
        std::uint64_t from = layout.area_end - area_end_reserve;
        text +=
            std::string("<g class=\"reserve\">") +
            rectangle(bar, from, layout.area_end, reserve_colour,
                      formatted("reserve: the last %u bytes before area end 0x%X", area_end_reserve, layout.area_end)) +
            "</g>\n";
    }
    return text + member_marks(inspection, bar, height, width);
}

// height comes in as the baseline of the first line and goes out 18 further per problem; an empty
// list prints nothing and leaves it alone.
std::string problem_list(const ImageInspection& inspection, double& height)
{
    std::string text;
    for (const InspectionProblem& problem : inspection.problems) {
        text += formatted("<text x=\"%.2f\" y=\"%.2f\" class=\"problem\">%s</text>\n", bar_left, height,
                          escaped(problem_words(problem)).c_str());
        height += label_step;
    }
    return text;
}

}  // namespace

std::string space_map_svg(const ImageInspection& inspection, const std::string& image_name)
{
    // Without a found layout the bars are left out and the problems start at 280: two of them
    // stand at 280 and 298, and the picture is 326 high.
    double height = area_top;
    double width = picture_width;
    std::string body;
    if (inspection.status == LayoutStatus::found) {
        body = overview(inspection) + area_map(inspection, height, width);
    }
    height += 10;
    body += problem_list(inspection, height);
    height += 10;
    // The formatted count is a temporary that lives to the end of this whole expression, long
    // enough for c_str().
    std::string title = formatted(
        "%s: 0x%X bytes, %zu members, %s", image_name.c_str(), inspection.image_size, inspection.members.size(),
        inspection.problems.empty() ? "no problems" : formatted("%zu problems", inspection.problems.size()).c_str());
    // The viewBox equals the size, so the drawing is not rescaled. The style and background text
    // is joined outside formatted, where the % in "100%" needs no doubling.
    return formatted(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
               width, height, width, height) +
           "<style>text { font-family: monospace; font-size: 12px; fill: #111; }\n"
           ".heading { font-size: 14px; font-weight: bold; }\n.title { font-size: 16px; font-weight: bold; }\n"
           ".region { fill: #333; }\n.problem { fill: #d00000; }</style>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
           formatted("<text x=\"%.2f\" y=\"24\" class=\"title\">%s</text>\n", bar_left, escaped(title).c_str()) + body +
           "</svg>\n";
}
