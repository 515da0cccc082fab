#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lzh/crc16.h"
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

TEST(LoadAddressText, IsStoredInTheTimeStampBytes)
{
    MemberHeader header = start_new_header("abcdefghij");
    EXPECT_EQ(header.header_size, 35);
    finish_new_header(header, parse_load_address("40a4:0"), false);
    const std::uint8_t expected[] = {0x00, 0x00, 0xA4, 0x40, 0x20, 0x01};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), header.bytes.begin() + member_field::load_offset));
    EXPECT_EQ(std::string(header.bytes.begin() + 2, header.bytes.begin() + 7), "-lh5-");
    EXPECT_EQ(header.bytes[header.header_size - 1], 0x20);  // os_id, then an empty extension size
    EXPECT_EQ(read_le16(header.bytes.data() + header.header_size), 0);
}

struct HeaderFile : ScratchDirectory {
    HeaderRead read_back(const Bytes& bytes, MemberHeader& header)
    {
        write_file(path("member"), bytes);
        codec_context.input = std::fopen(path("member").c_str(), "rb");
        HeaderRead result = read_member_header(header);
        std::fclose(codec_context.input);
        codec_context.input = nullptr;
        return result;
    }
};

TEST_F(HeaderFile, WrittenHeaderReadsBackWithItsFields)
{
    MemberHeader header = start_new_header("vga.rom");
    header.packed_size = 0x1234;
    header.original_size = 0x5678;
    header.data_crc = 0xBEEF;
    finish_new_header(header, parse_load_address("4080:0"), false);
    codec_context.output = std::fopen(path("written").c_str(), "wb");
    write_member_header(header);
    std::fclose(codec_context.output);
    codec_context.output = nullptr;

    MemberHeader read;
    ASSERT_EQ(read_back(read_file(path("written")), read), HeaderRead::member);
    EXPECT_EQ(read.name, "vga.rom");
    EXPECT_EQ(read.packed_size, 0x1234u);
    EXPECT_EQ(read.original_size, 0x5678u);
    EXPECT_EQ(read.load_segment, 0x4080);
    EXPECT_EQ(read.data_crc, 0xBEEF);
}

TEST_F(HeaderFile, EmptyAndCutShortMemberFiles)
{
    MemberHeader header;
    EXPECT_EQ(read_back(Bytes{0}, header), HeaderRead::no_member);
    EXPECT_EQ(read_back(Bytes{}, header), HeaderRead::cut_short);
    Bytes member = make_stored_member(0x4000, 4, "x.bin");
    EXPECT_EQ(read_back(Bytes(member.begin(), member.begin() + 20), header), HeaderRead::cut_short);
}

using HeaderFileDeathTest = HeaderFile;

TEST_F(HeaderFileDeathTest, FlippedHeaderByteIsCaughtUnlessTheSumIsCorrected)
{
    Bytes member = make_stored_member(0x4000, 4, "name.bin");
    std::size_t h = member[0];
    for (std::size_t at : {std::size_t{2}, std::size_t{11}, std::size_t{17}, h + 1}) {
        Bytes damaged = member;
        damaged[at] ^= 0x01;
        MemberHeader header;
        EXPECT_EXIT(read_back(damaged, header), ::testing::ExitedWithCode(1), "") << at;
        damaged[1] = header_checksum(damaged.data() + 2, h);
        EXPECT_EQ(read_back(damaged, header), HeaderRead::member) << at;
    }
}

}  // namespace
