/*
 * Lays out an inspection as text for a person, section by section. Each section function returns
 * its own finished lines, and inspection_text joins them in a fixed order; nothing is printed
 * here. The member table is built in two passes, the first measuring the columns and the second
 * writing the rows. When no layout was found, only the image's size and the problems are shown.
 * The blank lines between sections come from the line feeds at the start of some of the texts.
 */
#include "reports/inspection_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reports/formatted.h"
#include "reports/inspection_json.h"

namespace {

std::string layout_lines(const ImageInspection& inspection, const std::string& image_name)
{
    const ImageLayout& layout = inspection.layout;
    std::string text =
        formatted("%s: 0x%X bytes (%u KiB)\n", image_name.c_str(), inspection.image_size, inspection.image_size / 1024);
    // The size is known for any image, but the positions below mean something only for a found
    // layout.
    if (inspection.status != LayoutStatus::found) {
        return text;
    }
    if (layout.boot_marker_found) {
        text += formatted("boot marker at 0x%08X (bank 0x%08X), checksum block 0x%08X%s\n", layout.boot_marker_position,
                          layout.boot_marker_bank_start, layout.checksum_block,
                          layout.banked_boot_block ? " (banked boot block)" : "");
    } else {
        text += "no boot marker\n";
    }
    text +=
        formatted("compressed area 0x%08X to 0x%08X, chain origin 0x%08X, system BIOS at 0x%08X, top base 0x%08X%s\n",
                  layout.area_start, layout.area_end, layout.chain_origin, layout.system_bios_offset, layout.top_base,
                  layout.large_image ? ", large image" : "");
    return text;
}

// "12 ok" when the stored sum holds, otherwise "12/34" for stored and computed. The flag decides
// and not a comparison, because the sum of an ISA slot's member can hold while it differs from the
// computed one.
std::string sum_cell(const InspectedMember& member)
{
    if (member.header_sum_holds) {
        return formatted("%02X ok", member.header.header_sum);
    }
    return formatted("%02X/%02X", member.header.header_sum, member.computed_header_sum);
}

// Three forms: "1A2B ----" when the data did not expand, "1A2B ok", or stored and found as
// "1A2B/3C4D". Each is nine characters, the width of the column.
std::string crc_cell(const InspectedMember& member)
{
    if (member.expansion != ExpansionEnd::expanded) {
        return formatted("%04X ----", member.header.data_crc);
    }
    // The size has to match as well. With an equal CRC but a wrong size the cell shows the same
    // number twice, as "1A2B/1A2B".
    if (member.found_crc == member.header.data_crc && member.expanded_size == member.header.original_size) {
        return formatted("%04X ok", member.header.data_crc);
    }
    return formatted("%04X/%04X", member.header.data_crc, member.found_crc);
}

// The option ROM of a slot member: its PCI identifiers ("----:----" without a PCI data
// structure), class code, length and whether it is sound.
std::string option_rom_cell(const InspectedMember& member)
{
    // The empty text tells member_row to end the line with the name.
    if (!member.option_rom) {
        return {};
    }
    const OptionRomIdentity& rom = *member.option_rom;
    std::string id = pci_identifier_text(rom);
    // The class code is asked for only when there is a PCI image to take it from; the dashes keep
    // the column's width.
    std::string class_code = rom.pci_images.empty() ? "------" : pci_class_code_text(rom);
    return formatted("%-9s %s %6u %s", id.empty() ? "----:----" : id.c_str(), class_code.c_str(), rom.length,
                     option_rom_faults(rom, false).empty() ? "ok" : "DAMAGED");
}

// name_width is 0 when no row has an option ROM: the name ends the line.
std::string member_row(const InspectedMember& member, int row_width, int kind_width, int name_width)
{
    const MemberHeader& header = member.header;
    // The escaped form is also what member_table measures, so the padding fits what is shown.
    std::string name = printable_name(header.name);
    std::string rom = option_rom_cell(member);
    // The name is padded only when a ROM cell follows it, which leaves no trailing blanks on the
    // other rows.
    std::string last = rom.empty() ? name : formatted("%-*s %s", name_width, name.c_str(), rom.c_str());
    // An asterisk behind the row number marks a member that the listing does not show. The widths
    // here have to agree with the header line in member_table.
    return formatted("%*u%c 0x%08X 0x%08X %-5s 0x%08X 0x%08X %04X:%04X %-*s %-5s %-9s %s\n", row_width, member.row,
                     member.listed ? ' ' : '*', member.position, member.span, printable_name(member.method).c_str(),
                     header.packed_size, header.original_size, header.load_segment, header.load_offset, kind_width,
                     member.kind.c_str(), sum_cell(member).c_str(), crc_cell(member).c_str(), last.c_str());
}

std::string member_table(const ImageInspection& inspection)
{
    // Pointers into the inspection, not copies, with the system BIOS first so that row 0 heads the
    // table.
    std::vector<const InspectedMember*> rows;
    if (inspection.system_bios) {
        rows.push_back(&*inspection.system_bios);
    }
    for (const InspectedMember& member : inspection.members) {
        rows.push_back(&member);
    }
    // Four is the length of the headings "Kind" and "Name", so a column is never narrower than its
    // heading.
    int kind_width = 4;
    int name_width = 4;
    int row_width = 3;  // "Row", and as many digits as the last row has
    bool any_option_rom = false;
    for (const InspectedMember* member : rows) {
        kind_width = std::max(kind_width, static_cast<int>(member->kind.size()));
        row_width = std::max(row_width, static_cast<int>(std::to_string(member->row).size()));
        // Measured on the printable form, where one unprintable byte takes four columns as \xNN.
        name_width = std::max(name_width, static_cast<int>(printable_name(member->header.name).size()));
        any_option_rom = any_option_rom || member->option_rom.has_value();
    }
    // Of the two blanks after "Row", the first stands over the column of the asterisk. The ROM
    // headings appear only when at least one row has an option ROM.
    std::string text = formatted(
        "\n%-*s  Position   Span       Method Packed     Original   Load      %-*s Sum   CRC       %s\n", row_width,
        "Row", kind_width, "Kind",
        any_option_rom ? formatted("%-*s PCI ID    Class  Length ROM", name_width, "Name").c_str() : "Name");
    for (const InspectedMember* member : rows) {
        text += member_row(*member, row_width, kind_width, any_option_rom ? name_width : 0);
    }
    return text;
}

std::string chain_end_line(const ImageInspection& inspection)
{
    const ChainEnd& end = inspection.chain_end;
    const FreeSpace& free = inspection.free_space;
    // Free space is tested first; the way the chain ended matters only when there is none.
    if (free.found) {
        // Dividing by 1024.0 keeps the fraction: 0x600 bytes are 1.50 KiB, where an integer
        // division would give 1.
        return formatted("\nfree space 0x%08X, 0x%X bytes (%.2f KiB)%s; reserve 0x%X bytes before area end 0x%08X\n",
                         free.position, free.size, free.size / 1024.0, free.erased ? "" : ", not all 0xFF",
                         area_end_reserve, inspection.layout.area_end);
    }
    switch (end.entry) {
    case ChainEntry::no_member:
        return formatted("\nthe chain ends at 0x%08X in bytes that are no member\n", end.position);
    case ChainEntry::damaged:
        return formatted("\nthe chain ends at 0x%08X in a header that passes the end of the image\n", end.position);
    // Covers limit and the entries that have no words of their own.
    default:
        return formatted("\nno free space: the chain reaches 0x%08X\n", end.position);
    }
}

std::string checksum_lines(const ImageChecksums& sums, const ChecksumState& state)
{
    std::string text;
    if (sums.has_byte_pair) {
        // Whether the pair can be checked is asked first, because pair_holds has no meaning
        // otherwise. The JSON document writes null in that case.
        const char* verdict = !state.pair_checkable ? "summed before the word: checked by the word"
                              : state.pair_holds    ? "holds"
                                                    : "DOES NOT HOLD";
        text += formatted("8-bit checksum at 0x%08X: %02X %02X, fix-ups %02X %02X, %s\n", sums.sum_byte_position,
                          sums.stored_sum_byte, sums.stored_partner, sums.fixed_sum_byte, sums.fixed_partner, verdict);
    }
    text += formatted("16-bit checksum at 0x%08X: %04X, fix-ups %04X, word sum %04X, %s\n", sums.word_position,
                      sums.stored_word, sums.fixed_word, state.word_sum, state.word_holds ? "holds" : "DOES NOT HOLD");
    return text;
}

// One of three lines: no area, an area without a ROM, or an area with one. The first number of
// bytes is the room, the second the ROM's own size.
std::string vga_line(const BootBlockVga& vga)
{
    if (!vga.area) {
        return "boot-block VGA area: none\n";
    }
    if (!vga.present) {
        return formatted("boot-block VGA area at 0x%08X, 0x%X bytes: empty\n", vga.area_position, vga.room);
    }
    return formatted("boot-block VGA area at 0x%08X, 0x%X bytes: VGA ROM of 0x%X bytes\n", vga.area_position, vga.room,
                     vga.rom_size);
}

std::string record_lines(const std::vector<MicrocodeRecordAt>& records)
{
    std::string text;
    for (const MicrocodeRecordAt& record : records) {
        const MicrocodeRecordFields& f = record.fields;
        text += formatted("  +0x%05X", record.offset);
        // The two formats are tested one after the other and not as alternatives, so a record with
        // both shows both on its line.
        if (f.processor_update) {
            text += formatted("  update %02X CPUID %04X %s", f.update_id, f.cpuid, f.package.c_str());
        }
        if (f.bridge) {
            text += formatted("  bridges %08X %08X update %04X CPUID %04X", f.north_bridge, f.south_bridge,
                              f.bridge_update_id, f.bridge_cpuid);
        }
        // Says so in words, so that a line never consists of an offset alone.
        if (!f.processor_update && !f.bridge) {
            text += "  of neither format";
        }
        text += "\n";
    }
    return text;
}

// Each source is shown only when it was found, and with neither the text is empty. A source found
// without records still gets its line, with a count of 0.
std::string microcode_lines(const MicrocodeFacts& facts)
{
    std::string text;
    if (facts.area_found) {
        text += formatted("microcode area at 0x%08X: %zu records\n", facts.area_position, facts.area_records.size());
        text += record_lines(facts.area_records);
    }
    if (facts.member_found) {
        text += formatted("microcode member (row %u): %zu records\n", facts.member_row, facts.member_records.size());
        text += record_lines(facts.member_records);
    }
    return text;
}

std::string problem_lines(const std::vector<InspectionProblem>& problems)
{
    // Stated outright, so that a reader can tell a good result from output that was cut short.
    if (problems.empty()) {
        return "\nno problems\n";
    }
    std::string text = formatted("\n%zu problems:\n", problems.size());
    for (const InspectionProblem& problem : problems) {
        text += "  " + problem_words(problem) + "\n";
    }
    return text;
}

}  // namespace

std::string inspection_text(const ImageInspection& inspection, const std::string& image_name)
{
    std::string text = layout_lines(inspection, image_name);
    // These sections rest on a found layout; without one they would show defaults as if they were
    // facts. The problems are added in either case, since they matter most when the layout was not
    // found.
    if (inspection.status == LayoutStatus::found) {
        text += member_table(inspection);
        text += chain_end_line(inspection);
        text += checksum_lines(inspection.checksums, inspection.checksum_state);
        text += vga_line(inspection.vga);
        text += microcode_lines(inspection.microcode);
    }
    return text + problem_lines(inspection.problems);
}
