#include "lzh/crc16.h"

#include <array>

namespace {

constexpr unsigned reflected_polynomial = 0xA001;

// Sixteen bytes at a time: slice k gives the effect of a byte followed by k zero bytes, so the
// sixteen table lookups of one step are independent of each other.
constexpr std::size_t slice_count = 16;

using Crc16Table = std::array<std::uint16_t, 256>;

constexpr Crc16Table bytewise_table()
{
    Crc16Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ reflected_polynomial : value >> 1;
        }
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}

constexpr std::array<Crc16Table, slice_count> sliced_tables()
{
    std::array<Crc16Table, slice_count> slices{};
    slices[0] = bytewise_table();
    for (std::size_t k = 1; k < slice_count; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t previous = slices[k - 1][i];
            slices[k][i] = static_cast<std::uint16_t>((previous >> 8) ^ slices[0][previous & 0xFF]);
        }
    }
    return slices;
}

constexpr std::array<Crc16Table, slice_count> crc16_slices = sliced_tables();

}  // namespace

std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    const auto& s = crc16_slices;
    std::size_t i = 0;
    for (; i + slice_count <= count; i += slice_count) {
        const std::uint8_t* b = bytes + i;
        unsigned low = (crc ^ b[0]) & 0xFFu;
        unsigned high = ((crc >> 8) ^ b[1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(s[15][low] ^ s[14][high] ^ s[13][b[2]] ^ s[12][b[3]] ^ s[11][b[4]] ^
                                         s[10][b[5]] ^ s[9][b[6]] ^ s[8][b[7]] ^ s[7][b[8]] ^ s[6][b[9]] ^
                                         s[5][b[10]] ^ s[4][b[11]] ^ s[3][b[12]] ^ s[2][b[13]] ^ s[1][b[14]] ^
                                         s[0][b[15]]);
    }
    for (; i < count; ++i) {
        crc = static_cast<std::uint16_t>(s[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}
