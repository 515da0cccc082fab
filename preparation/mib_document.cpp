#include "preparation/mib_document.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/byte_order.h"
#include "platform/files.h"

namespace {

constexpr std::uint8_t header_prefix[] = {
    '-',  'M',  'I',  'B',  '-',                                                  // the magic
    0x0B, 0x0C, 0x01, 0x00, 0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00  // fixed bytes
};
constexpr std::size_t index_start_field = 18;
constexpr std::size_t index_end_field = 20;

// The byte at the end of the lower 64 KiB half is never text: a NUL goes there and the text goes
// on in the upper half.
constexpr std::uint32_t half_boundary = 0xFFFF;
constexpr std::uint32_t upper_half = 0x10000;

// A first part holds up to 78 characters; the counter starts at -1 in a wrapped part, so later
// parts hold up to 79.
constexpr int wrap_column = 77;
constexpr int tab_stop_mask = 7;

constexpr std::uint8_t end_of_text = 0xFF;
constexpr std::uint8_t tab = 0x09;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t space = 0x20;

// Reading stops while the document, grown by the most one more source byte can add and closed,
// still fits below the limit. Growth counts text bytes plus two index bytes per line start. A
// tab adds at most 8 spaces, one wrap (2 bytes and a start) and the boundary NUL: 13. Closing the
// last line adds its NUL and a padding byte (its start was already counted): 2.
constexpr std::uint32_t largest_growth_per_source_byte = 13;
constexpr std::uint32_t closing_growth = 2;
constexpr std::uint32_t reading_limit = mib_document_limit - largest_growth_per_source_byte - closing_growth;

struct MibBuilder {
    std::vector<std::uint8_t> text = std::vector<std::uint8_t>(mib_document_limit, 0);
    std::uint32_t p = mib_header_bytes;
    std::vector<std::uint32_t> line_starts = {mib_header_bytes};
    int column = 0;
};

// An offset as the document stores it: bit 0 (free, as every start is even) marks the upper half.
std::uint16_t stored_offset(std::uint32_t offset)
{
    if (offset < upper_half) {
        return static_cast<std::uint16_t>(offset);
    }
    return static_cast<std::uint16_t>((offset & 0xFFFF) | 1);
}

void put_byte(MibBuilder& doc, std::uint8_t value)
{
    if (doc.p < doc.text.size()) {
        doc.text[doc.p] = value;
    }
    ++doc.p;
}

void cross_half_boundary(MibBuilder& doc)
{
    if (doc.p == half_boundary) {
        put_byte(doc, 0);
    }
}

void store_byte(MibBuilder& doc, std::uint8_t value)
{
    cross_half_boundary(doc);
    put_byte(doc, value);
}

// A wrap: the part gets its NUL, the next part starts at the next even offset, counted from -1
// so that the byte that caused the wrap brings the counter to 0.
void end_part(MibBuilder& doc)
{
    put_byte(doc, 0);
    if (doc.p % 2 != 0) {
        put_byte(doc, 0);
    }
    doc.line_starts.push_back(doc.p);
    doc.column = -1;
}

// A line feed: the line gets its NUL, and a second one when that makes the next start even. A
// line feed that arrives at 0xFFFF first puts the boundary NUL there, so that the line ends in
// the upper half and the recorded next start is exactly where the next line's text goes. The
// padding byte after a line that ends at 0xFFFE is the boundary NUL itself.
void end_line(MibBuilder& doc)
{
    cross_half_boundary(doc);
    put_byte(doc, 0);
    if (doc.p % 2 != 0) {
        put_byte(doc, 0);
    }
    doc.line_starts.push_back(doc.p);
    doc.column = 0;
}

void add_ordinary_byte(MibBuilder& doc, std::uint8_t value)
{
    if (doc.column > wrap_column) {
        end_part(doc);
    }
    store_byte(doc, value);
    ++doc.column;
}

// Spaces up to the next multiple of 8 of the counter, the last of them as an ordinary byte.
void add_tab(MibBuilder& doc)
{
    int count = (doc.column | tab_stop_mask) - doc.column;
    for (int i = 0; i < count; ++i) {
        store_byte(doc, space);
        ++doc.column;
        if (doc.column > wrap_column) {
            end_part(doc);
        }
    }
    add_ordinary_byte(doc, space);
}

bool room_for_another_byte(const MibBuilder& doc)
{
    return doc.p + 2 * doc.line_starts.size() <= reading_limit;
}

void read_text(std::span<const std::uint8_t> source, MibBuilder& doc)
{
    for (std::size_t at = 0; at < source.size() && room_for_another_byte(doc); ++at) {
        std::uint8_t next = source[at];
        if (next == end_of_text) {
            break;
        }
        if (next == tab) {
            add_tab(doc);
        } else if (next == line_feed) {
            end_line(doc);
        } else {
            add_ordinary_byte(doc, next);
        }
    }
    if (doc.p != doc.line_starts.back()) {
        end_line(doc);
    }
}

std::vector<std::uint8_t> document_bytes(const MibBuilder& doc)
{
    // The last start is the one after the last line: it is no line.
    std::size_t lines = doc.line_starts.size() - 1;
    std::uint32_t index_bytes = static_cast<std::uint32_t>(2 * lines);
    std::uint8_t header[mib_header_bytes] = {};
    std::memcpy(header, header_prefix, sizeof header_prefix);
    write_le16(header + index_start_field, stored_offset(doc.p));
    std::uint16_t index_end = static_cast<std::uint16_t>((doc.p + index_bytes) & 0xFFFF);
    if (doc.p >= upper_half) {
        index_end = static_cast<std::uint16_t>(index_end | 1);
    }
    write_le16(header + index_end_field, index_end);

    std::vector<std::uint8_t> index(index_bytes, 0);
    for (std::size_t i = 0; i < lines; ++i) {
        write_le16(index.data() + 2 * i, stored_offset(doc.line_starts[i]));
    }
    std::uint32_t text_end = std::min<std::uint32_t>(doc.p, static_cast<std::uint32_t>(doc.text.size()));
    std::size_t text_bytes = text_end > mib_header_bytes ? text_end - mib_header_bytes : 0;
    std::vector<std::uint8_t> bytes(mib_header_bytes + text_bytes + index.size());
    std::copy(std::begin(header), std::end(header), bytes.begin());
    std::copy_n(doc.text.begin() + mib_header_bytes, text_bytes, bytes.begin() + mib_header_bytes);
    std::copy(index.begin(), index.end(), bytes.begin() + static_cast<std::ptrdiff_t>(mib_header_bytes + text_bytes));
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> build_mib_document(std::span<const std::uint8_t> text)
{
    MibBuilder doc;
    read_text(text, doc);
    return document_bytes(doc);
}
