// CRC-16/ARC (polynomial 0x8005 reflected, start 0, no final XOR), as stored in member headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

extern std::array<std::uint16_t, 256> crc16_table;

void build_crc16_table();
std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);
