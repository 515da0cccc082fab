/*
 * Checks the load address text and the member header that carries it, from text to bytes and back.
 * The address tests parse hex text into segment and offset, then look for both in the bytes of a
 * finished header. The read tests pass written, truncated and altered headers to
 * read_member_header and compare the status it returns. A header is built in a fixed order: start,
 * finish with the address, then seal before it is read.
 */
#include <gtest/gtest.h>

#include <string>

#include "lzh/codec.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

TEST(LoadAddressText, SegmentBeforeTheLastColonOffsetAfterIt)
{
    struct Case {
        const char* text;
        std::uint16_t segment;
        std::uint16_t offset;
    };
    // A character that is not a hex digit counts as 0 but keeps its place, so 40G0 gives 0x4000.
    // Only the low 16 bits stay, so 12345 gives 0x2345. Without a colon the whole text is the
    // offset.
    const Case cases[] = {
        {"4029:0", 0x4029, 0},       {"40A4:0", 0x40A4, 0},  {"40a4:0", 0x40A4, 0}, {"C800", 0, 0xC800},
        {"1:2:3", 0x0002, 3},        {"12345:6", 0x2345, 6}, {"40G0:0", 0x4000, 0}, {"", 0, 0},
        {"4081:0010", 0x4081, 0x10},
    };
    for (const Case& c : cases) {
        LoadAddress address = parse_load_address(c.text);
        EXPECT_EQ(address.segment, c.segment) << c.text;
        EXPECT_EQ(address.offset, c.offset) << c.text;
    }
}

TEST(LoadAddressText, TheCodecReadsOnlyItsFirstNineCharacters)
{
    EXPECT_EQ(load_address_of_text("4081:0010").offset, 0x10);
    // Cut to nine characters this is 4081:0010, so the offset is 0x10 and not 0x100.
    EXPECT_EQ(load_address_of_text("4081:00100").offset, 0x10);
    EXPECT_EQ(load_address_of_text("4081:00100").segment, 0x4081);
    EXPECT_EQ(load_address_of_text("").segment, 0);
}

TEST(LoadAddressText, IsStoredInTheTimeStampBytes)
{
    MemberHeader header = start_new_header("abcdefghij");
    // 25 fixed bytes plus 10 for the name; the two leading bytes, size and sum, are not counted.
    EXPECT_EQ(header.header_size, 35);
    finish_new_header(header, parse_load_address("40a4:0"), false);
    const std::uint8_t expected[] = {0x00, 0x00, 0xA4, 0x40, 0x20, 0x01};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), header.bytes.begin() + member_field::load_offset));
    EXPECT_EQ(std::string(header.bytes.begin() + 2, header.bytes.begin() + 7), "-lh5-");
    EXPECT_EQ(header.bytes[header.header_size - 1], 0x20);  // os_id, then an empty extension size
    EXPECT_EQ(read_le16(header.bytes.data() + header.header_size), 0);
}

HeaderRead read_back(const Bytes& bytes)
{
    return read_member_header(span_source(bytes));
}

TEST(MemberHeaderRead, WrittenHeaderReadsBackWithItsFields)
{
    MemberHeader header = start_new_header("vga.rom");
    header.packed_size = 0x1234;
    header.original_size = 0x5678;
    header.data_crc = 0xBEEF;
    finish_new_header(header, parse_load_address("4080:0"), false);
    seal_header(header);
    Bytes written(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(header_length(header)));

    HeaderRead read = read_back(written);
    ASSERT_EQ(read.status, HeaderStatus::member);
    EXPECT_EQ(read.header.name, "vga.rom");
    EXPECT_EQ(read.header.packed_size, 0x1234u);
    EXPECT_EQ(read.header.original_size, 0x5678u);
    EXPECT_EQ(read.header.load_segment, 0x4080);
    EXPECT_EQ(read.header.data_crc, 0xBEEF);
    EXPECT_EQ(header_method(read.header), "-lh5-");
}

TEST(MemberHeaderRead, EmptyAndCutShortMembers)
{
    // A zero size byte says that no member follows, while no byte at all is a truncated header.
    EXPECT_EQ(read_back(Bytes{0}).status, HeaderStatus::no_member);
    EXPECT_EQ(read_back(Bytes{}).status, HeaderStatus::cut_short);
    Bytes member = make_stored_member(0x4000, 4, "x.bin");
    EXPECT_EQ(read_back(Bytes(member.begin(), member.begin() + 20)).status, HeaderStatus::cut_short);
    EXPECT_EQ(read_back(Bytes(member.begin(), member.begin() + 1)).status, HeaderStatus::cut_short);
    EXPECT_EQ(header_failure(HeaderStatus::cut_short).message, "member header is cut short");
}

TEST(MemberHeaderRead, FlippedHeaderByteIsCaughtUnlessTheSumIsCorrected)
{
    Bytes member = make_stored_member(0x4000, 4, "name.bin");
    std::size_t h = member[0];
    // The sum covers the h bytes from offset 2, so 2 and h + 1 are the first and last bytes it
    // guards.
    for (std::size_t at : {std::size_t{2}, std::size_t{11}, std::size_t{17}, h + 1}) {
        Bytes damaged = member;
        damaged[at] ^= 0x01;
        EXPECT_EQ(read_back(damaged).status, HeaderStatus::header_sum) << at;
        ExpandedMember expanded = expand_from_member(damaged);
        EXPECT_EQ(expanded.failure.code, CodecError::header_sum) << at;
        EXPECT_EQ(expanded.failure.message, "Header sum error") << at;
        // Once the sum matches, the reader accepts even the altered method text at offset 2.
        damaged[1] = header_checksum(damaged.data() + 2, h);
        EXPECT_EQ(read_back(damaged).status, HeaderStatus::member) << at;
    }
}

}  // namespace
