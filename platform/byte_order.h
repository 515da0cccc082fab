// Little-endian reads and writes of the 16- and 32-bit fields of images, member headers and the
// other file formats. Every layer goes through these; nothing else shifts bytes by hand.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Each field is one load or store of its width (a byte swap on a big-endian host): in a build with
// the address and undefined-behaviour checks that is one check a field rather than one a byte.
inline std::uint16_t read_le16(const std::uint8_t* bytes)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap16(value);
    }
    return value;
}

inline std::uint32_t read_le32(const std::uint8_t* bytes)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    return value;
}

inline void write_le16(std::uint8_t* bytes, std::uint16_t value)
{
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap16(value);
    }
    std::memcpy(bytes, &value, sizeof value);
}

inline void write_le32(std::uint8_t* bytes, std::uint32_t value)
{
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap32(value);
    }
    std::memcpy(bytes, &value, sizeof value);
}

// Eight bytes as one little-endian word, for the sums that walk a whole image a word at a time.
inline std::uint64_t read_le64(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// Big-endian, for the bit writer of the -lh5- encoder, which stores the bytes of a 64-bit word
// of bits top byte first: one byte swap and one word store.
inline std::uint64_t big_endian_order(std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::big) {
        return value;
    } else {
        return __builtin_bswap64(value);
    }
}

inline void write_be64(std::uint8_t* bytes, std::uint64_t value)
{
    value = big_endian_order(value);
    std::memcpy(bytes, &value, sizeof value);
}
