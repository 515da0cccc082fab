// Micro-benchmarks of the -lh5- encoder and decoder on 64 KiB inputs of the kinds an image holds.
// Throughput is reported as bytes of uncompressed data per second.
//
// The encoder runs with the guard off, so that every input (random data too) is compressed to
// its end and both directions see the whole stream. A third pair measures the span functions
// of lzh/codec.h, member header and CRC included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t input_size = 64 * 1024;

// Machine code: instruction templates of skewed frequency, operands from a small pool of
// addresses and constants, as in option ROMs and BIOS modules.
Bytes code_like(std::size_t size)
{
    static const std::vector<std::vector<int>> templates = {
        {0x55},
        {0x8B, 0xEC},
        {0x5D},
        {0xC3},
        {0x50},
        {0x58},
        {0x53},
        {0x5B},
        {0x1E},
        {0x1F},
        {0xFA},
        {0xFB},
        {0xB8, -2},
        {0xBB, -2},
        {0xB9, -2},
        {0xBA, -2},
        {0xE8, -2},
        {0xE9, -2},
        {0x74, -1},
        {0x75, -1},
        {0xEB, -1},
        {0x3C, -1},
        {0xB0, -1},
        {0xB4, -1},
        {0x8B, 0x46, -1},
        {0x89, 0x46, -1},
        {0x8B, 0x5E, -1},
        {0x80, 0x3E, -2, -1},
        {0xA1, -2},
        {0xA3, -2},
        {0x2E, 0x8B, 0x1E, -2},
        {0xEC},
        {0xEE},
        {0xE4, -1},
        {0xE6, -1},
        {0xCD, 0x10},
        {0x33, 0xC0},
        {0x0B, 0xC0},
        {0x3B, 0xC3},
        {0xF7, 0xE3},
        {0xD1, 0xE0},
        {0x66, 0x0F, 0xB7, 0xC0},
    };
    std::mt19937 source(7);
    std::array<std::uint16_t, 48> operands{};
    for (std::uint16_t& operand : operands) {
        operand = static_cast<std::uint16_t>(source());
    }
    Bytes bytes;
    while (bytes.size() < size) {
        std::size_t pick = source() % templates.size();
        pick = pick * (source() % templates.size()) / templates.size();  // favours the first templates
        for (int b : templates[pick]) {
            std::uint16_t operand = operands[source() % operands.size()];
            if (b == -1) {
                bytes.push_back(static_cast<std::uint8_t>(operand));
            } else if (b == -2) {
                bytes.push_back(static_cast<std::uint8_t>(operand));
                bytes.push_back(static_cast<std::uint8_t>(operand >> 8));
            } else {
                bytes.push_back(static_cast<std::uint8_t>(b));
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

Bytes text_like(std::size_t size)
{
    static const char* const words[] = {"option ", "ROM ",     "segment ", "checksum ", "PCI ",   "device ",
                                        "vendor ", "table ",   "0x40A0 ",  "boot ",     "block ", "video\r\n",
                                        "memory ", "address ", "the ",     "of ",       "and ",   "microcode "};
    std::mt19937 source(11);
    Bytes bytes;
    while (bytes.size() < size) {
        for (const char* c = words[source() % std::size(words)]; *c != '\0'; ++c) {
            bytes.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    bytes.resize(size);
    return bytes;
}

// Rows of an 8-bit palette picture: flat spans and gradients over a background, a little
// single-bit dithering.
Bytes bitmap_like(std::size_t size)
{
    constexpr std::size_t width = 640;
    std::mt19937 source(5);
    Bytes bytes(size, 3);
    for (std::size_t row = 0; row * width < size; ++row) {
        std::size_t x0 = source() % width;
        std::size_t span = source() % (width / 2);
        auto colour = static_cast<std::uint8_t>(source());
        bool gradient = source() % 2 == 0;
        for (std::size_t x = x0; x < std::min(width, x0 + span) && row * width + x < size; ++x) {
            bytes[row * width + x] = static_cast<std::uint8_t>(gradient ? colour + (x - x0) / 8 : colour);
        }
    }
    for (std::size_t i = 0; i < size / 16; ++i) {
        bytes[source() % size] ^= 1;
    }
    return bytes;
}

Bytes fill_ff(std::size_t size)
{
    return Bytes(size, 0xFF);
}

Bytes random_bytes(std::size_t size)
{
    std::mt19937 source(3);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(source() >> 24);
    }
    return bytes;
}

Bytes packed_form(Encoder& encoder, const Bytes& source)
{
    Bytes packed;
    ByteSink sink = [&packed](std::span<const std::uint8_t> bytes) {
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    encode_stream(encoder, span_source(source), sink, {}, Guard::off);
    return packed;
}

void encode(benchmark::State& state, Bytes (*make)(std::size_t))
{
    Bytes source = make(input_size);
    Encoder encoder;
    std::size_t packed_count = 0;
    ByteSink sink = [&packed_count](std::span<const std::uint8_t> bytes) {
        packed_count += bytes.size();
        return true;
    };
    for (auto _ : state) {
        packed_count = 0;
        encode_stream(encoder, span_source(source), sink, {}, Guard::off);
        benchmark::DoNotOptimize(packed_count);
    }
    state.counters["ratio"] = static_cast<double>(packed_count) / static_cast<double>(source.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void decode(benchmark::State& state, Bytes (*make)(std::size_t))
{
    Bytes source = make(input_size);
    Encoder encoder;
    Bytes packed = packed_form(encoder, source);
    Decoder decoder;
    std::span<const std::uint8_t> last;
    for (auto _ : state) {
        start_decoder(decoder, span_source(packed), static_cast<std::uint32_t>(packed.size()));
        for (std::size_t done = 0; done < source.size(); done += window_size) {
            last = decode_next(decoder, std::min(window_size, source.size() - done));
        }
        benchmark::DoNotOptimize(last.data());
    }
    if (!std::equal(last.begin(), last.end(), source.end() - static_cast<std::ptrdiff_t>(window_size))) {
        state.SkipWithError("decoded bytes differ from the source");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void member_round_trip(benchmark::State& state, Bytes (*make)(std::size_t))
{
    Bytes source = make(input_size);
    for (auto _ : state) {
        CompressedMember member = compress_to_member(CompressRequest{source, "bench.bin", LoadAddress{}, false});
        ExpandedMember expanded = expand_from_member(member.bytes);
        if (expanded.data != source) {
            state.SkipWithError("the member does not give the source back");
            break;
        }
        benchmark::DoNotOptimize(expanded.data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK_CAPTURE(encode, code, code_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, text, text_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, bitmap, bitmap_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, ff_fill, fill_ff)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(encode, random, random_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, code, code_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, text, text_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, bitmap, bitmap_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, ff_fill, fill_ff)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, random, random_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(member_round_trip, code, code_like)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(member_round_trip, text, text_like)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
