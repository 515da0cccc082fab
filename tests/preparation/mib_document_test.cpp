/*
 * Checks the document built from plain text: a 22-byte header, the text as NUL-terminated lines,
 * then an index with one 16-bit word for each line start. Offsets beyond 0xFFFF are stored with
 * their lowest bit set, so the helpers decode them before they look into the text. The fixture's
 * build checks this frame for each document it makes, and the tests then look at line ends, tabs,
 * wrapping, the crossing at 0x10000 and the size limit.
 */
#include "preparation/mib_document.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

constexpr std::uint32_t upper_half = 0x10000;

// Line starts are even, which leaves the lowest bit free to mark the upper half: 0x0009 stands for
// 0x10008, and 0x001A for itself.
std::uint32_t decoded_offset(std::uint16_t stored)
{
    return (stored & 1) != 0 ? upper_half + (stored & 0xFFFEu) : stored;
}

// Does not check the range: both bytes at offset must lie inside the document.
std::uint16_t word_at(const Bytes& doc, std::uint32_t offset)
{
    return read_le16(doc.data() + offset);
}

std::uint32_t text_end(const Bytes& doc)
{
    return decoded_offset(word_at(doc, 18));
}

// Reads from the text's end to the document's end, and the bound skips a lone last byte. The words
// are returned as stored, so a caller must decode them before using them as offsets.
std::vector<std::uint16_t> stored_index(const Bytes& doc)
{
    std::vector<std::uint16_t> index;
    for (std::uint32_t at = text_end(doc); at + 1 < doc.size(); at += 2) {
        index.push_back(word_at(doc, at));
    }
    return index;
}

// The NUL-terminated text from offset on.
std::string text_at(const Bytes& doc, std::uint32_t offset)
{
    std::string text;
    // Stops at the NUL at 0xFFFF as well, so a line that runs over the boundary is read only up to
    // there.
    while (offset < doc.size() && doc[offset] != 0) {
        text.push_back(static_cast<char>(doc[offset++]));
    }
    return text;
}

// The frame every document has: the header, the index words at their place, starts that are
// even, rising, inside the text and each behind a NUL, and no text byte at 0xFFFF.
void expect_well_formed(const Bytes& doc)
{
    // The header words at 18 and 20 are read below, so a shorter document must stop the check
    // here.
    ASSERT_GE(doc.size(), mib_header_bytes);
    const std::uint8_t prefix[] = {'-',  'M',  'I',  'B',  '-',  0x0B, 0x0C, 0x01, 0x00,
                                   0x03, 0x01, 0x04, 0x4E, 0x17, 0x05, 0x01, 0x04, 0x00};
    EXPECT_EQ(Bytes(doc.begin(), doc.begin() + 18), Bytes(std::begin(prefix), std::end(prefix)));
    std::uint32_t end = text_end(doc);
    ASSERT_LE(end, doc.size());
    std::uint32_t index_bytes = static_cast<std::uint32_t>(doc.size()) - end;
    EXPECT_EQ(index_bytes % 2, 0u);
    // The low bit follows the text's end, not the document's: when only the index runs past
    // 0x10000, the bit stays clear.
    EXPECT_EQ(word_at(doc, 20), ((end + index_bytes) & 0xFFFF) | (end >= upper_half ? 1 : 0));
    std::uint32_t previous = 0;
    for (std::uint16_t stored : stored_index(doc)) {
        std::uint32_t start = decoded_offset(stored);
        EXPECT_EQ(start % 2, 0u);
        EXPECT_GT(start, previous);
        EXPECT_LT(start, end);
        // The first line has the header before it and no NUL, hence the exception.
        EXPECT_TRUE(start == mib_header_bytes || doc[start - 1] == 0) << std::hex << start;
        EXPECT_NE(start, 0xFFFFu);
        previous = start;
    }
    if (end > 0xFFFF) {
        EXPECT_EQ(doc[0xFFFF], 0);
    }
}

struct MibDocumentTest : ::testing::Test {
    Bytes build(const std::string& text)
    {
        Bytes doc = build_mib_document(Bytes(text.begin(), text.end()));
        expect_well_formed(doc);
        return doc;
    }
};

struct SmallCase {
    const char* name;
    std::string source;
    // The text alone, without header and index.
    Bytes text;
    std::vector<std::uint16_t> index;
};

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST_F(MibDocumentTest, LinesAreNulTerminatedAtEvenStartsWithTheirIndexBehind)
{
    // In the first case AB lies at 22 and 23, its NUL at 24, and a second NUL at 25 makes the next
    // start even, 26. ABC ends at 24, so one NUL is enough. Tabs fill up to the next multiple of 8
    // columns: after abc that is 5 spaces.
    const SmallCase cases[] = {
        {"two lines", "AB\nCD\n", {0x41, 0x42, 0, 0, 0x43, 0x44, 0, 0}, {22, 26}},
        {"last line feed missing", "AB\nCD", {0x41, 0x42, 0, 0, 0x43, 0x44, 0, 0}, {22, 26}},
        {"odd length: one NUL", "ABC\nD\n", {0x41, 0x42, 0x43, 0, 0x44, 0}, {22, 26}},
        {"empty source", "", {}, {}},
        {"empty lines", "\n\n", {0, 0, 0, 0}, {22, 24}},
        {"tab at the start", "\tX\n", bytes_of(std::string(8, ' ') + "X" + std::string(1, '\0')), {22}},
        {"tab after three letters", "abc\tX", bytes_of("abc" + std::string(5, ' ') + "X" + std::string(1, '\0')), {22}},
        {"carriage returns kept", "A\r\nB\r\n", {0x41, 0x0D, 0, 0, 0x42, 0x0D, 0, 0}, {22, 26}},
        {"0xFF ends the text",
         "AB\xFF"
         "CD\n",
         {0x41, 0x42, 0, 0},
         {22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes doc = build(c.source);
        std::uint32_t end = mib_header_bytes + static_cast<std::uint32_t>(c.text.size());
        ASSERT_EQ(doc.size(), end + 2 * c.index.size());
        EXPECT_EQ(Bytes(doc.begin() + mib_header_bytes, doc.begin() + end), c.text);
        EXPECT_EQ(stored_index(doc), c.index);
        EXPECT_EQ(word_at(doc, 18), end);
        EXPECT_EQ(word_at(doc, 20), end + 2 * c.index.size());
    }
}

TEST_F(MibDocumentTest, LongLinesWrapIntoPartsOf78ThenUpTo79Characters)
{
    std::string line;
    for (int i = 0; i < 200; ++i) {
        line.push_back(static_cast<char>('a' + i % 26));
    }
    Bytes doc = build(line + "\nnext\n");
    std::vector<std::uint16_t> index = stored_index(doc);
    // The 200 letters are split into 78, 79 and 43, and each part has an index entry of its own,
    // like a line.
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(text_at(doc, index[0]), line.substr(0, 78));
    EXPECT_EQ(text_at(doc, index[1]), line.substr(78, 79));
    EXPECT_EQ(text_at(doc, index[2]), line.substr(157));
    EXPECT_EQ(text_at(doc, index[3]), "next");

    // A tab across the wrap column: its spaces go on in the next part.
    doc = build(std::string(76, 'x') + "\ty");
    index = stored_index(doc);
    ASSERT_EQ(index.size(), 2u);
    // The tab at column 76 reaches to column 80: two of its four spaces fit before the wrap at 78,
    // the other two open the next part.
    EXPECT_EQ(text_at(doc, index[0]), std::string(76, 'x') + "  ");
    EXPECT_EQ(text_at(doc, index[1]), "  y");
}

// Lines of 77 letters (78 bytes each) from 22, then one line whose last letter lies just before
// the offset target, then "NEXT".
std::string text_reaching(std::uint32_t target)
{
    std::string text;
    std::uint32_t start = mib_header_bytes;
    // Each full line is 77 letters and one NUL, which keeps the next start even. The rest is at
    // most 78 letters, so the last line does not wrap. The target must not lie below 22, as the
    // subtraction is unsigned.
    while (target - start > 78) {
        text += std::string(77, 'a') + "\n";
        start += 78;
    }
    return text + std::string(target - start, 'b') + "\nNEXT\n";
}

TEST_F(MibDocumentTest, TextCrossingTheHalfBoundaryHasANulThereAndUpperStarts)
{
    std::string text;
    for (int i = 0; i < 900; ++i) {
        text += std::string(77, 'a') + "\n";
    }
    Bytes doc = build(text);
    std::vector<std::uint16_t> index = stored_index(doc);
    ASSERT_EQ(index.size(), 900u);
    // Line 839 starts at 0xFFB8 and runs over the boundary: 71 letters, NUL, 6 letters.
    EXPECT_EQ(index[839], 0xFFB8);
    EXPECT_EQ(doc[0xFFFE], 'a');
    EXPECT_EQ(doc[0xFFFF], 0);
    EXPECT_EQ(doc[0x10000], 'a');
    EXPECT_EQ(text_at(doc, 0x10000), std::string(6, 'a'));
    // The six letters end at 0x10005, and NULs at 0x10006 and 0x10007 bring the next start to an
    // even offset.
    EXPECT_EQ(index[840], 0x0009);  // 0x10008
    for (std::size_t i = 840; i < index.size(); ++i) {
        EXPECT_EQ(index[i] & 1, 1) << i;
    }
    EXPECT_EQ(word_at(doc, 18) & 1, 1);
    EXPECT_EQ(text_at(doc, decoded_offset(index[899])), std::string(77, 'a'));
}

struct BoundaryLineEnd {
    const char* name;
    std::uint32_t line_feed_at;  // p when the line feed arrives
    // The decoded offset; the index is expected to hold its low 16 bits with the lowest bit set.
    std::uint32_t next_start;
};

// A line feed at 0xFFFF puts the boundary NUL first and ends the line in the upper half; one at
// 0xFFFE takes the boundary NUL as the line's second NUL. Either way the next line's text is
// where its recorded start says.
TEST_F(MibDocumentTest, LineEndingAtTheHalfBoundaryStartsTheNextLineWhereItsTextIs)
{
    const BoundaryLineEnd cases[] = {
        {"line feed at 0xFFFF", 0xFFFF, 0x10002},
        {"line feed at 0xFFFE", 0xFFFE, 0x10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes doc = build(text_reaching(c.line_feed_at));
        std::vector<std::uint16_t> index = stored_index(doc);
        ASSERT_EQ(index.size(), 841u);
        EXPECT_EQ(doc[c.line_feed_at - 1], 'b');
        // From 0xFFFF there are three NULs: the boundary's, the line's own at 0x10000 and one more
        // at 0x10001 to reach an even start. From 0xFFFE there are two.
        for (std::uint32_t at = c.line_feed_at; at < c.next_start; ++at) {
            EXPECT_EQ(doc[at], 0) << std::hex << at;
        }
        EXPECT_EQ(index[840], (c.next_start & 0xFFFF) | 1);
        EXPECT_EQ(text_at(doc, c.next_start), "NEXT");
    }
}

TEST_F(MibDocumentTest, DocumentStaysWithinTheLimit)
{
    std::string lines;
    while (lines.size() < 0x30000) {
        lines += std::string(50, 'l') + "\r\n";
    }
    // Each source is far longer than a document can be, and each fills it differently: ordinary
    // lines, one endless line that wraps, tabs that grow into spaces, and empty lines, which need
    // as many index bytes as text bytes.
    const std::string sources[] = {lines, std::string(0x30000, 't'), std::string(0x30000, '\t'),
                                   std::string(0x30000, '\n')};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.substr(0, 3));
        Bytes doc = build(source);
        EXPECT_LE(doc.size(), mib_document_limit);
        // The index counts towards the limit too, so the text must stop early enough to leave it
        // room, yet not waste more than 16 bytes.
        EXPECT_GE(doc.size(), mib_document_limit - 16);
    }
}

TEST_F(MibDocumentTest, NoTextGivesTheEmptyDocument)
{
    Bytes doc = build_mib_document(Bytes{});
    expect_well_formed(doc);
    // No source means no line at all, so there is no index entry either, whereas a single line
    // feed would already make one empty line.
    EXPECT_EQ(doc.size(), mib_header_bytes);
}

}  // namespace
