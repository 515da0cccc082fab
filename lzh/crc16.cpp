#include "lzh/crc16.h"

std::array<std::uint16_t, 256> crc16_table{};

void build_crc16_table()
{
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001u : value >> 1;
        }
        crc16_table[i] = static_cast<std::uint16_t>(value);
    }
}

std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    if (crc16_table[1] == 0) {
        build_crc16_table();
    }
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>(crc16_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}
