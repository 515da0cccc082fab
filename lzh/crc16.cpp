#include "lzh/crc16.h"

std::array<std::uint16_t, 256> crc16_table{};

namespace {

// Eight bytes at a time: slice k gives the effect of a byte followed by k zero bytes, so the
// eight table lookups of one step are independent of each other.
constexpr std::size_t slice_count = 8;
std::array<std::array<std::uint16_t, 256>, slice_count> crc16_slices{};

void build_crc16_slices()
{
    crc16_slices[0] = crc16_table;
    for (std::size_t k = 1; k < slice_count; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t previous = crc16_slices[k - 1][i];
            crc16_slices[k][i] = static_cast<std::uint16_t>((previous >> 8) ^ crc16_table[previous & 0xFF]);
        }
    }
}

}  // namespace

void build_crc16_table()
{
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001u : value >> 1;
        }
        crc16_table[i] = static_cast<std::uint16_t>(value);
    }
    build_crc16_slices();
}

std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
    if (crc16_slices[slice_count - 1][1] == 0) {
        build_crc16_table();
    }
    const auto& s = crc16_slices;
    std::size_t i = 0;
    for (; i + slice_count <= count; i += slice_count) {
        const std::uint8_t* b = bytes + i;
        unsigned low = (crc ^ b[0]) & 0xFFu;
        unsigned high = ((crc >> 8) ^ b[1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(s[7][low] ^ s[6][high] ^ s[5][b[2]] ^ s[4][b[3]] ^ s[3][b[4]] ^ s[2][b[5]] ^
                                         s[1][b[6]] ^ s[0][b[7]]);
    }
    for (; i < count; ++i) {
        crc = static_cast<std::uint16_t>(crc16_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}
