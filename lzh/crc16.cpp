#include "lzh/crc16.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

std::uint16_t sliced_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILX_CRC16_FOLDING 1

// Folding with carry-less multiplication. Bytes are read as polynomials over GF(2) with the first
// bit the highest power, so a 16-byte block loaded little-endian is the bit-reversed polynomial.
// An accumulator A stands for the data so far: the CRC of the data equals the CRC (from 0) of A's
// 16 bytes. Moving A n bits further on multiplies it by x^n, which modulo the CRC polynomial is
// each 64-bit half times a 16-bit constant: the first half (the higher powers) by x^(n+64), the
// second by x^n. In reflected form a product lands one bit too low; a constant for x^(k-1)
// shifted to the top of its 64 bits puts it in place.
constexpr std::uint32_t normal_polynomial = 0x18005;

constexpr std::uint64_t fold_constant(unsigned power)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < power - 1; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0) {
            r ^= normal_polynomial;
        }
    }
    std::uint32_t reflected = 0;
    for (unsigned bit = 0; bit < 16; ++bit) {
        reflected |= ((r >> bit) & 1u) << (15 - bit);
    }
    return std::uint64_t{reflected} << 48;
}

constexpr std::size_t fold_block = 16;
constexpr std::size_t fold_lanes = 4;
constexpr std::size_t fold_stride = fold_block * fold_lanes;
constexpr unsigned stride_bits = fold_stride * 8;
constexpr unsigned block_bits = fold_block * 8;

// Worked out when compiling: each takes hundreds of polynomial steps.
constexpr std::uint64_t stride_fold_first = fold_constant(stride_bits + 64);
constexpr std::uint64_t stride_fold_second = fold_constant(stride_bits);
constexpr std::uint64_t block_fold_first = fold_constant(block_bits + 64);
constexpr std::uint64_t block_fold_second = fold_constant(block_bits);

using Vector = __m128i;

[[gnu::target("pclmul,sse2")]] inline Vector fold(Vector a, Vector first_constant_then_second)
{
    Vector high = _mm_clmulepi64_si128(a, first_constant_then_second, 0x00);
    Vector low = _mm_clmulepi64_si128(a, first_constant_then_second, 0x11);
    return _mm_xor_si128(high, low);
}

[[gnu::target("pclmul,sse2")]] std::uint16_t folded_crc16(std::uint16_t crc, const std::uint8_t* bytes,
                                                             std::size_t count)
{
    const Vector by_stride = _mm_set_epi64x(static_cast<long long>(stride_fold_second),
                                            static_cast<long long>(stride_fold_first));
    const Vector by_block = _mm_set_epi64x(static_cast<long long>(block_fold_second),
                                           static_cast<long long>(block_fold_first));
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const Vector*>(at)); };
    Vector a[fold_lanes];
    for (std::size_t k = 0; k < fold_lanes; ++k) {
        a[k] = load(bytes + k * fold_block);
    }
    a[0] = _mm_xor_si128(a[0], _mm_cvtsi32_si128(crc));
    std::size_t i = fold_stride;
    for (; i + fold_stride <= count; i += fold_stride) {
        for (std::size_t k = 0; k < fold_lanes; ++k) {
            a[k] = _mm_xor_si128(fold(a[k], by_stride), load(bytes + i + k * fold_block));
        }
    }
    Vector total = a[0];
    for (std::size_t k = 1; k < fold_lanes; ++k) {
        total = _mm_xor_si128(fold(total, by_block), a[k]);
    }
    std::array<std::uint8_t, fold_block> last{};
    _mm_storeu_si128(reinterpret_cast<Vector*>(last.data()), total);
    crc = sliced_crc16(0, last.data(), last.size());
    return sliced_crc16(crc, bytes + i, count - i);
}
#endif

}  // namespace

std::uint16_t update_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
{
#ifdef QUILX_CRC16_FOLDING
    if (count >= fold_stride && __builtin_cpu_supports("pclmul")) {
        return folded_crc16(crc, bytes, count);
    }
#endif
    return sliced_crc16(crc, bytes, count);
}

namespace {

std::uint16_t sliced_crc16(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count)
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

}  // namespace
