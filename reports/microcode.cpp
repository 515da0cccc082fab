#include "reports/microcode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/boot_marker.h"
#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "platform/byte_order.h"
#include "reports/formatted.h"

namespace {

// The expansion of a compressed microcode member is reported under this name.
constexpr std::string_view member_copy_name = "FILE_BUF.BIN";

constexpr std::uint8_t free_byte = 0xFF;

// Processor update records.
constexpr std::size_t update_id_offset = 4;
constexpr std::size_t processor_signature_offset = 12;
constexpr std::size_t package_flags_offset = 24;
constexpr std::array<std::size_t, 6> nonzero_header_dwords{0, 4, 8, 12, 16, 20};

// Bridge records.
constexpr std::size_t bridge_sum_offset = 12;
constexpr std::size_t bridge_sum_first = 0x40;
constexpr std::size_t bridge_sum_end = 0x740;
constexpr std::size_t north_bridge_offset = 16;
constexpr std::size_t south_bridge_offset = 20;
constexpr std::size_t bridge_update_id_offset = 4;
constexpr std::size_t bridge_cpuid_offset = 24;

// The column rules: an entry of one format starts where the last one left the column number.
constexpr int processor_first_column = 19;
// An entry takes 16 characters, with 2 blanks and a 3-character separator between entries. From 19
// the column runs 40, 61, 82, and 82 is past the last separator column 62, so a row holds four
// entries.
constexpr int processor_column_step = 21;
constexpr int processor_last_separator_column = 62;
constexpr int bridge_first_column = 40;
// The second entry of a row has column 80, which is past 41, so a bridge row holds two entries.
constexpr int bridge_column_step = 40;
constexpr int bridge_last_separator_column = 41;

constexpr std::string_view table_title = "\n                          ** Micro Code Information **\n";
constexpr std::string_view bridge_header_1 =
    "    Bridge ID                          |     Bridge ID                         \n";
constexpr std::string_view bridge_header_2 =
    " North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n";
// The 80-character rules carry no line feed: the console wraps after them.
constexpr std::string_view bridge_rule =
    "---------------------------------------+----------------------------------------";
constexpr std::string_view processor_header =
    "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n";
constexpr std::string_view processor_rule =
    "------------------+--------------------+--------------------+-------------------";

// Adds little-endian 32-bit words from first up to end, wrapping modulo 2^32. The distance must be
// a multiple of 4, or the last read reaches past end.
std::uint32_t dword_sum(const std::uint8_t* record, std::size_t first, std::size_t end)
{
    std::uint32_t sum = 0;
    for (std::size_t offset = first; offset < end; offset += 4) {
        sum += read_le32(record + offset);
    }
    return sum;
}

// The names are padded to six characters so that the columns behind them line up. The whole byte
// is compared, not single bits: 6 falls to the default.
const char* package_name(std::uint8_t flags)
{
    switch (flags) {
    case 2:
    case 8:
        return "MOBILE";
    case 4:
        return "SLOT2 ";
    case 16:
        return "PPGA  ";
    default:
        return "SLOT1 ";
    }
}

struct RecordBytes {
    std::vector<std::uint8_t> bytes;
    std::size_t count = 0;  // bytes the image holds of it

    // A record cut off by the end of the data does not count: with count 0x1000, offset 0x800
    // passes and 0x801 does not.
    bool holds_record_at(std::size_t offset) const { return offset + microcode_record_size <= count; }
};

// The 64 KiB of the image's microcode area (0xFF behind the end of the image).
std::optional<RecordBytes> read_image_microcode_area(ImageView image, const ImageLayout& layout)
{
    std::optional<std::uint32_t> position = image_microcode_area(image, layout);
    if (!position) {
        return std::nullopt;
    }
    RecordBytes area;
    area.bytes.assign(microcode_area_bytes, free_byte);
    // A position at or past the image's end leaves count at 0, an area without records, and never
    // reaches the subtraction, which would wrap.
    if (*position < image.size()) {
        area.count = std::min<std::size_t>(microcode_area_bytes, image.size() - *position);
        std::copy_n(image.begin() + *position, area.count, area.bytes.begin());
    }
    return area;
}

}  // namespace

bool is_processor_update_record(const std::uint8_t* record)
{
    if (dword_sum(record, 0, microcode_record_size) != 0) {
        return false;
    }
    // A block of zeros also sums to 0, so the header words are tested as well to turn it down.
    return std::all_of(nonzero_header_dwords.begin(), nonzero_header_dwords.end(),
                       [record](std::size_t offset) { return read_le32(record + offset) != 0; });
}

// The sum covers 0x700 bytes, 448 words, and the stored sum at offset 12 lies outside them, so it
// does not count itself.
bool is_bridge_record(const std::uint8_t* record)
{
    return read_le32(record + bridge_sum_offset) == dword_sum(record, bridge_sum_first, bridge_sum_end);
}

MicrocodeRecordFields microcode_record_fields(const std::uint8_t* record)
{
    MicrocodeRecordFields fields;
    fields.processor_update = is_processor_update_record(record);
    if (fields.processor_update) {
        fields.update_id = record[update_id_offset];
        fields.cpuid = read_le16(record + processor_signature_offset);
        fields.package_flags = record[package_flags_offset];
        std::string_view package = package_name(fields.package_flags);
        fields.package = std::string(package.substr(0, package.find(' ')));
    }
    fields.bridge = is_bridge_record(record);
    if (fields.bridge) {
        fields.north_bridge = read_le32(record + north_bridge_offset);
        fields.south_bridge = read_le32(record + south_bridge_offset);
        fields.bridge_update_id = read_le16(record + bridge_update_id_offset);
        fields.bridge_cpuid = read_le16(record + bridge_cpuid_offset);
    }
    return fields;
}

std::uint32_t microcode_area_position(bool large_image, std::uint32_t boot_marker_bank_start, std::uint16_t word)
{
    if (large_image) {
        // Word 0x8003 gives 3 * bank_size + 0x8000; the marker's bank plays no part here.
        return (word & 0x000Fu) * bank_size + (word & 0xFFF0u);
    }
    return boot_marker_bank_start + word;
}

int say_microcode_record(Outcome& said, const std::uint8_t* record, int column)
{
    if (is_processor_update_record(record)) {
        say(said, formatted("%s %02X   %04X", package_name(record[package_flags_offset]), record[update_id_offset],
                            read_le16(record + processor_signature_offset)));
        if (column > processor_last_separator_column) {
            say_at_column(said, column, "\n");
            column = processor_first_column;
        } else {
            say_at_column(said, column, "|  ");
            column += processor_column_step;
        }
    }
    // Not an else: a record that passes both tests gets a second entry, placed by the column the
    // first one left.
    if (is_bridge_record(record)) {
        say(said, formatted("%08X %08X      %04X     %04X", read_le32(record + north_bridge_offset),
                            read_le32(record + south_bridge_offset), read_le16(record + bridge_update_id_offset),
                            read_le16(record + bridge_cpuid_offset)));
        if (column > bridge_last_separator_column) {
            say_at_column(said, column, "\n");
            column = bridge_first_column;
        } else {
            say_at_column(said, column, "| ");
            column += bridge_column_step;
        }
    }
    return column;
}

std::optional<std::uint32_t> image_microcode_area(ImageView image, const ImageLayout& layout)
{
    BootMarkerScan scan = scan_boot_marker(image, layout.top_base);
    if (!scan.found || scan.distance + boot_marker_record_bytes > bank_size) {
        return std::nullopt;
    }
    std::uint32_t bank_start = layout.top_base + (scan.upper_half ? bank_size : 0);
    std::uint16_t word = image_word(image, bank_start + scan.distance + boot_marker_field::microcode_word);
    return microcode_area_position(layout.large_image, bank_start, word);
}

void capture_microcode_member(MicrocodeCapture& capture, ImageView image, const ChainStep& member, Outcome& said)
{
    const MemberHeader& header = member.header;
    // Set before anything can fail, so a nonzero size does not promise data. Clearing the data
    // makes a later member replace an earlier one.
    capture.microcode_member_size = header.original_size;
    capture.data.clear();
    if (header.original_size == 0) {
        return;
    }
    if (header_method(header) == stored_method) {
        // The stored data and the end byte behind it, cut to the original size.
        std::uint32_t data_start = header.header_size + 2u;
        // Position 0x1000, span 0x123 and header_size 0x20 give end 0x1123 and from 0x1022; of the
        // 0x101 bytes left, an original size of 0x100 takes 0x100. The min on from keeps end -
        // from from wrapping.
        std::uint32_t end = member.position + member.span;
        std::uint32_t from = std::min(member.position + data_start, end);
        std::uint32_t count = std::min(end - from, header.original_size);
        capture.data.assign(image.begin() + from, image.begin() + from + count);
        return;
    }
    if (header.original_size > expansion_limit(image.size())) {
        end_fatally(said,
                    expansion_refused_text(member_copy_name, header.original_size, expansion_limit(image.size())));
        return;
    }
    ExpandedMember expanded = expand_from_member(image.subspan(member.position, member.span), PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        end_fatally(said, expansion_failure_text(expanded.failure, member_copy_name));
        return;
    }
    say_on_console(said, expansion_notice(expanded, member_copy_name));
    capture.data = std::move(expanded.data);
    if (capture.data.size() > header.original_size) {
        capture.data.resize(header.original_size);
    }
}

void say_microcode_info(Outcome& said, ImageView image, const ImageLayout& layout, const MicrocodeCapture& capture)
{
    std::optional<RecordBytes> area = read_image_microcode_area(image, layout);
    say(said, std::string(table_title));

    int column = processor_first_column;
    // The area's first record alone picks the heading and the start column; records of the other
    // format that follow are still printed under it. Without an area the processor heading is
    // used.
    if (area && area->holds_record_at(0) && is_bridge_record(area->bytes.data())) {
        say(said, std::string(bridge_header_1) + std::string(bridge_header_2) + std::string(bridge_rule));
        column = bridge_first_column;
    } else {
        say(said, std::string(processor_header) + std::string(processor_rule));
    }

    if (area) {
        // The bounds test has to come first: at offset 0x10000 of a full area there is no byte to
        // read. A first byte of 0xFF ends the walk, even when records follow it.
        for (std::size_t offset = 0; area->holds_record_at(offset) && area->bytes[offset] != free_byte;
             offset += microcode_record_size) {
            column = say_microcode_record(said, area->bytes.data() + offset, column);
        }
    }
    if (capture.microcode_member_size != 0) {
        RecordBytes member{capture.data, capture.data.size()};
        // No stop at 0xFF here: every whole record of the member is tested. The column is carried
        // on from the area's walk, so the first entry can continue a row begun there.
        for (std::size_t offset = 0; member.holds_record_at(offset); offset += microcode_record_size) {
            column = say_microcode_record(said, member.bytes.data() + offset, column);
        }
    }
}
