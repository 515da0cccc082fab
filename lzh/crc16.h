// CRC-16/ARC (polynomial 0x8005 reflected, start 0, no final XOR), as stored in member headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

inline std::uint16_t update_crc16(std::uint16_t crc, std::span<const std::uint8_t> bytes)
{
    return update_crc16(crc, bytes.data(), bytes.size());
}
