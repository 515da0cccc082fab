/*
 * Builds the JSON document of an inspection by joining strings, without a JSON library and without
 * shared state. Small helpers turn numbers, flags and text into JSON text, object and array join
 * such pieces, and one function per part of the inspection nests them. Values are joined as they
 * stand, so raw text has to pass through json_string before it goes into a field. Fields come out
 * in the order they are written in the code. Many facts that do not apply are written as null, so
 * that a reader does not take a default 0 for a real position.
 */
#include "reports/inspection_json.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

#include "image/component_kinds.h"
#include "platform/console.h"

namespace {

// A field of an object: its name (a word of the schema, letters and underscores, which needs no
// escaping) and its value as JSON text.
using Field = std::pair<std::string_view, std::string>;

// Writes the object on one line, as in {"row": 3, "listed": true}. The values are not quoted or
// checked here: a plain string passed without json_string would break the whole document.
std::string object(std::initializer_list<Field> fields)
{
    std::string text = "{";
    for (const Field& field : fields) {
        // Before the first field the text is only the opening brace, one character long. Anything
        // longer means a field is already there and needs a comma after it.
        if (text.size() > 1) {
            text += ", ";
        }
        text += '"';
        text += field.first;
        text += "\": ";
        text += field.second;
    }
    text += '}';
    return text;
}

// The array's items, each on a line of its own at the given indent.
std::string array(const std::vector<std::string>& items, std::string_view indent)
{
    // Without this case an empty list would come out as two brackets on separate lines.
    if (items.empty()) {
        return "[]";
    }
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += indent;
        text += items[i];
    }
    // The closing bracket stands two columns left of the items: an indent of four blanks puts it
    // at column two. The size test keeps the unsigned subtraction from wrapping when the indent is
    // shorter than two.
    return text + "\n" + std::string(indent.substr(0, indent.size() >= 2 ? indent.size() - 2 : 0)) + "]";
}

// Decimal, as JSON has no hexadecimal numbers: position 0x50000 is written as 327680. The 64-bit
// parameter keeps the wide values, expanded_size and claimed_span, from being cut.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

// This is finished JSON text like the results of number and boolean. Passed through json_string it
// would become the string "null" instead.
const std::string null_value = "null";

// Segment and offset in the usual upper-case form, so 0x4000 and 0 give "4000:0000". The result
// still needs json_string, because the colon makes it no JSON number.
std::string load_address(const MemberHeader& header)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", header.load_segment, header.load_offset);
    return text;
}

// Three results share the word "failed"; the member's failure field carries the reason. The cases
// are listed without a default so that a compiler can warn when an enumerator is added.
const char* expansion_word(ExpansionEnd result)
{
    switch (result) {
    case ExpansionEnd::expanded:
        return "expanded";
    case ExpansionEnd::unknown_method:
        return "unknown_method";
    case ExpansionEnd::no_member:
    case ExpansionEnd::damaged:
    case ExpansionEnd::beyond_limit:
        break;
    }
    return "failed";
}

std::string pci_image_json(const PciRomImage& image)
{
    return object({
        {"offset", number(image.offset)},
        {"vendor", number(image.vendor)},
        {"device", number(image.device)},
        {"class_code", number(image.class_code)},
        {"code_type", number(image.code_type)},
        {"length", number(image.length)},
        {"last", boolean(image.last)},
    });
}

// An option ROM's identity: signature, length (from the length byte), size (the bytes there
// are), sum, sound (no faults of its own), product_name (null without one) and pci_images.
std::string option_rom_json(const OptionRomIdentity& rom)
{
    // The images are joined by hand and not with array, which would put line breaks inside the
    // member's single line.
    std::vector<std::string> images;
    for (const PciRomImage& image : rom.pci_images) {
        images.push_back(pci_image_json(image));
    }
    std::string image_list = "[";
    for (const std::string& image : images) {
        // The conditional needs its parentheses: it picks the separator first, and only then is
        // the image appended. As in object, a length above 1 means that an item is already there.
        image_list += (image_list.size() > 1 ? ", " : "") + image;
    }
    image_list += "]";
    return object({
        {"signature", boolean(rom.signature)},
        {"length", number(rom.length)},
        {"size", number(rom.held)},
        {"sum", number(rom.sum)},
        {"sound", boolean(option_rom_faults(rom, false).empty())},
        {"product_name", rom.product_name.empty() ? null_value : json_string(rom.product_name)},
        {"pci_images", image_list},
    });
}

// One member as a single line of JSON, used both for the system BIOS and for the members of the
// chain, so that both have the same fields.
std::string member_json(const InspectedMember& member)
{
    const MemberHeader& header = member.header;
    // Decides whether the found CRC is written. After an expansion that stopped early found_crc
    // does not cover the whole data, so the field is null and cannot be taken for a mismatch.
    bool expanded = member.expansion == ExpansionEnd::expanded;
    // Row 0 gets its kind from its row and not from its load segment, with slot 0. Every other row
    // is classified by the segment in its header.
    MemberKindId kind =
        member.row == 0 ? MemberKindId{std::string(system_bios_kind_id), 0} : kind_id_of_segment(header.load_segment);
    // The name is written twice: once printable for people, and once as hexadecimal digits, which
    // give back every stored byte exactly. The data CRC has no "holds" field, so a reader compares
    // stored and found itself, while header_sum has one because a sum can hold without being equal
    // to the computed one.
    return object({
        {"row", number(member.row)},
        {"listed", boolean(member.listed)},
        {"position", number(member.position)},
        {"span", number(member.span)},
        {"method", json_string(member.method)},
        {"packed_size", number(header.packed_size)},
        {"original_size", number(header.original_size)},
        {"load_segment", number(header.load_segment)},
        {"load_offset", number(header.load_offset)},
        {"load_address", json_string(load_address(header))},
        {"kind", json_string(member.kind)},
        {"kind_id", json_string(kind.id)},
        {"slot", number(kind.slot)},
        {"name", json_string(printable_name(header.name))},
        {"name_hex", json_string(hex_bytes(header.name))},
        {"header_sum", object({{"stored", number(header.header_sum)},
                               {"computed", number(member.computed_header_sum)},
                               {"holds", boolean(member.header_sum_holds)}})},
        {"data_crc",
         object({{"stored", number(header.data_crc)}, {"found", expanded ? number(member.found_crc) : null_value}})},
        {"expansion", json_string(expansion_word(member.expansion))},
        {"expanded_size", number(member.expanded_size)},
        {"failure", member.expansion_failure.empty() ? null_value : json_string(member.expansion_failure)},
        {"option_rom", member.option_rom ? option_rom_json(*member.option_rom) : null_value},
    });
}

// A status outside the listed cases also ends as "too_small".
const char* layout_status_word(LayoutStatus status)
{
    switch (status) {
    case LayoutStatus::found:
        return "found";
    case LayoutStatus::no_member:
        return "no_member";
    case LayoutStatus::too_small:
        break;
    }
    return "too_small";
}

std::string layout_json(const ImageInspection& inspection)
{
    const ImageLayout& layout = inspection.layout;
    // The top base is written for a found layout and also when no member was found; only an image
    // that is too small has null there.
    bool known = inspection.status != LayoutStatus::too_small;
    // Without a marker both positions are null, since 0 would read as a marker at the start of the
    // image. The checksum block below depends on the same flag.
    std::string marker = object({
        {"found", boolean(layout.boot_marker_found)},
        {"position", layout.boot_marker_found ? number(layout.boot_marker_position) : null_value},
        {"bank_start", layout.boot_marker_found ? number(layout.boot_marker_bank_start) : null_value},
    });
    return object({
        {"status", json_string(layout_status_word(inspection.status))},
        {"large_image", boolean(layout.large_image)},
        {"top_base", known ? number(layout.top_base) : null_value},
        {"boot_marker", marker},
        {"area_start", number(layout.area_start)},
        {"area_end", number(layout.area_end)},
        {"chain_origin", number(layout.chain_origin)},
        {"system_bios_position", number(layout.system_bios_offset)},
        {"checksum_block", layout.boot_marker_found ? number(layout.checksum_block) : null_value},
        {"banked_boot_block", boolean(layout.banked_boot_block)},
        {"image_flag_bit", number(layout.image_flag_bit)},
    });
}

// The word for limit is "area_end", not the enumerator's name. The entries member and foreign
// share it, so each value has a word.
const char* chain_end_word(ChainEntry entry)
{
    switch (entry) {
    case ChainEntry::free_space:
        return "free_space";
    case ChainEntry::no_member:
        return "no_member";
    case ChainEntry::damaged:
        return "damaged";
    case ChainEntry::member:
    case ChainEntry::foreign:
    case ChainEntry::limit:
        break;
    }
    return "area_end";
}

std::string chain_end_json(const ImageInspection& inspection)
{
    // A default ChainEnd holds limit at position 0 and would be written as an area end at 0. Null
    // keeps that apart from a chain that was walked.
    if (inspection.status != LayoutStatus::found) {
        return null_value;
    }
    const ChainEnd& end = inspection.chain_end;
    // Only a damaged header claims a span, so for the other ends the field is null and not 0.
    return object({
        {"entry", json_string(chain_end_word(end.entry))},
        {"position", number(end.position)},
        {"claimed_span", end.entry == ChainEntry::damaged ? number(end.claimed_span) : null_value},
    });
}

// Null means that no free space was found, which differs from an object whose size is 0.
std::string free_space_json(const FreeSpace& free)
{
    if (!free.found) {
        return null_value;
    }
    return object({
        {"position", number(free.position)},
        {"size", number(free.size)},
        {"erased", boolean(free.erased)},
    });
}

std::string checksums_json(const ImageInspection& inspection)
{
    // The default sums and states would otherwise be written as stored zeros and as checksums that
    // do not hold.
    if (!inspection.checksums_known) {
        return null_value;
    }
    const ImageChecksums& sums = inspection.checksums;
    const ChecksumState& state = inspection.checksum_state;
    // "holds" has three values here: true, false, and null when the pair cannot be checked on its
    // own. A reader must not treat null as a failure.
    std::string pair = sums.has_byte_pair
                           ? object({
                                 {"position", number(sums.sum_byte_position)},
                                 {"stored", number(sums.stored_sum_byte)},
                                 {"fixed", number(sums.fixed_sum_byte)},
                                 {"partner_stored", number(sums.stored_partner)},
                                 {"partner_fixed", number(sums.fixed_partner)},
                                 {"checkable", boolean(state.pair_checkable)},
                                 {"holds", state.pair_checkable ? boolean(state.pair_holds) : null_value},
                             })
                           : null_value;
    // Unlike the byte pair, the word is written whenever the checksums are known.
    std::string word = object({
        {"position", number(sums.word_position)},
        {"stored", number(sums.stored_word)},
        {"fixed", number(sums.fixed_word)},
        {"sum", number(state.word_sum)},
        {"holds", boolean(state.word_holds)},
    });
    return object({{"byte_pair", pair}, {"word", word}});
}

// The ROM begins where the room begins, so position repeats area_position, but only when a ROM is
// present. An area without a ROM thus has an area_position and a null position.
std::string vga_json(const BootBlockVga& vga)
{
    return object({
        {"area", boolean(vga.area)},
        {"area_position", vga.area ? number(vga.area_position) : null_value},
        {"room", number(vga.room)},
        {"present", boolean(vga.present)},
        {"position", vga.present ? number(vga.area_position) : null_value},
        {"size", number(vga.rom_size)},
    });
}

// The two formats are tested separately, so a record can fill one of them or leave both null when
// it fits neither.
std::string record_json(const MicrocodeRecordAt& record)
{
    const MicrocodeRecordFields& f = record.fields;
    std::string processor = f.processor_update ? object({
                                                     {"update_id", number(f.update_id)},
                                                     {"cpuid", number(f.cpuid)},
                                                     {"package_flags", number(f.package_flags)},
                                                     {"package", json_string(f.package)},
                                                 })
                                               : null_value;
    std::string bridge = f.bridge ? object({
                                        {"north_bridge", number(f.north_bridge)},
                                        {"south_bridge", number(f.south_bridge)},
                                        {"update_id", number(f.bridge_update_id)},
                                        {"cpuid", number(f.bridge_cpuid)},
                                    })
                                  : null_value;
    return object({{"offset", number(record.offset)}, {"processor", processor}, {"bridge", bridge}});
}

std::string records_json(const std::vector<MicrocodeRecordAt>& records)
{
    std::vector<std::string> items;
    for (const MicrocodeRecordAt& record : records) {
        items.push_back(record_json(record));
    }
    // Eight blanks for the items put the closing bracket at column six, deeper than the lists of
    // members and problems, as the records lie inside another object.
    return array(items, "        ");
}

// Null means that the area or member was not found; one that was found without records has an
// empty list instead.
std::string microcode_json(const MicrocodeFacts& facts)
{
    std::string area =
        facts.area_found
            ? object({{"position", number(facts.area_position)}, {"records", records_json(facts.area_records)}})
            : null_value;
    std::string member =
        facts.member_found
            ? object({{"row", number(facts.member_row)}, {"records", records_json(facts.member_records)}})
            : null_value;
    return object({{"area", area}, {"member", member}});
}

// A problem that concerns no member has a null row. It cannot be 0, because 0 is the system BIOS.
std::string problems_json(const std::vector<InspectionProblem>& problems)
{
    std::vector<std::string> items;
    for (const InspectionProblem& problem : problems) {
        items.push_back(object({
            {"position", number(problem.position)},
            {"row", problem.row ? number(*problem.row) : null_value},
            {"text", json_string(problem.text)},
        }));
    }
    return array(items, "    ");
}

// The system BIOS is not in this list; it has a field of its own in the document.
std::string members_json(const std::vector<InspectedMember>& members)
{
    std::vector<std::string> items;
    for (const InspectedMember& member : members) {
        items.push_back(member_json(member));
    }
    return array(items, "    ");
}

}  // namespace

std::string json_string(std::string_view text)
{
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    for (char c : text) {
        // Where char is signed, byte 0xE9 would be negative and would print as ffffffe9. The cast
        // keeps it in the range 0 to 255 for the comparison and the format.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            // An escape is six characters and the terminator, which fits in eight.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string printable_name(std::string_view bytes)
{
    return printable_bytes(bytes, false);
}

// The high half of each byte comes first, so 0x4A gives "4a". A NUL byte gives "00" and does not
// end the text.
std::string hex_bytes(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : bytes) {
        // A negative char would give a negative index into digits.
        auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string inspection_json(const ImageInspection& inspection, std::string_view tool_version)
{
    // These are joined below and not by object, so that each top-level field has a line of its
    // own. "verified" is not stored anywhere: it is true exactly when the list of problems is
    // empty.
    std::vector<Field> fields = {
        {"schema", number(inspection_schema)},
        {"image_size", number(inspection.image_size)},
        {"layout", layout_json(inspection)},
        {"system_bios", inspection.system_bios ? member_json(*inspection.system_bios) : null_value},
        {"members", members_json(inspection.members)},
        {"chain_end", chain_end_json(inspection)},
        {"free_space", free_space_json(inspection.free_space)},
        {"checksums", checksums_json(inspection)},
        {"boot_block_vga", vga_json(inspection.vga)},
        {"microcode", microcode_json(inspection.microcode)},
        {"problems", problems_json(inspection.problems)},
        {"verified", boolean(inspection.problems.empty())},
        {"tool_version", json_string(tool_version)},
    };
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += i == 0 ? "\n  " : ",\n  ";
        // The names need no escaping; json_string only supplies their quotes here.
        text += json_string(fields[i].first) + ": " + fields[i].second;
    }
    return text + "\n}\n";
}
