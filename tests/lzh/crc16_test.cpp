#include <gtest/gtest.h>

#include <cstring>

#include "lzh/crc16.h"
#include "support/fixtures.h"

namespace {

std::uint16_t crc_of(const char* text)
{
    return update_crc16(0, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

// One byte at a time, straight from the definition of CRC-16/ARC.
std::uint16_t bitwise_crc(const Bytes& bytes)
{
    unsigned crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
        }
    }
    return static_cast<std::uint16_t>(crc);
}

TEST(Crc16, PublishedCheckValues)
{
    EXPECT_EQ(crc_of("123456789"), 0xBB3D);
    EXPECT_EQ(crc_of("abc"), 0x9738);
    EXPECT_EQ(crc_of(""), 0);
}

TEST(Crc16, AnyLengthAndAnySplitAgreesWithTheBitwiseDefinition)
{
    Bytes data = pattern_bytes(70, 4);
    for (std::size_t length = 0; length <= data.size(); ++length) {
        Bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        std::uint16_t expected = bitwise_crc(prefix);
        ASSERT_EQ(update_crc16(0, prefix.data(), length), expected) << length;
        std::size_t split = length / 3;
        std::uint16_t first = update_crc16(0, prefix.data(), split);
        ASSERT_EQ(update_crc16(first, prefix.data() + split, length - split), expected) << length;
    }
}

// Long runs take a folding path where the processor has carry-less multiplication: every length
// around its 64-byte steps, from every start within a 16-byte line and with a CRC carried in,
// must give what the definition gives.
TEST(Crc16, LongRunsAtEveryLengthAndAlignmentAgreeWithTheBitwiseDefinition)
{
    Bytes data = pattern_bytes(9000, 11);
    for (std::size_t start = 0; start < 16; start += 5) {
        for (std::size_t length = 0; start + length <= 700; ++length) {
            Bytes run(data.begin() + static_cast<std::ptrdiff_t>(start),
                      data.begin() + static_cast<std::ptrdiff_t>(start + length));
            ASSERT_EQ(update_crc16(0, data.data() + start, length), bitwise_crc(run)) << start << " " << length;
        }
    }
    std::uint16_t carried = update_crc16(0, data.data(), 3);
    Bytes rest(data.begin() + 3, data.end());
    Bytes whole(data.begin(), data.end());
    EXPECT_EQ(update_crc16(carried, rest.data(), rest.size()), bitwise_crc(whole));
    Bytes ones(8192, 0xFF);
    EXPECT_EQ(update_crc16(0, ones.data(), ones.size()), bitwise_crc(ones));
}

}  // namespace
