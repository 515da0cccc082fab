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

}  // namespace
