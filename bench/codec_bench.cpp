// Micro-benchmarks of the -lh5- encoder and decoder on 64 KiB inputs of the kinds an image holds
// (the generated classes of the codec's tests, and 0xFF fill).
// Throughput is reported as bytes of uncompressed data per second.
//
// The encoder runs with the guard off, so that every input (random data too) is compressed to
// its end and both directions see the whole stream. A third group measures the span functions
// of lzh/codec.h, member header and CRC included, each member with an encoder of its own (as a
// run makes them): on 64 KiB, and on 1 KiB, the size of most files a run adds, where the
// encoder's set-up is most of the work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"
#include "support/codec_inputs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t input_size = 64 * 1024;

// The input classes of the codec's tests (tests/support/codec_inputs.h), each from a seed of
// its own.
template <codec_inputs::Maker make, unsigned seed>
Bytes generated(std::size_t size)
{
    std::mt19937 rng(seed);
    return make(rng, size);
}

constexpr auto code_like = generated<codec_inputs::code, 7>;
constexpr auto text_like = generated<codec_inputs::text, 11>;
constexpr auto bitmap_like = generated<codec_inputs::bitmap, 5>;
constexpr auto random_bytes = generated<codec_inputs::random_bytes, 3>;

Bytes fill_ff(std::size_t size)
{
    return Bytes(size, 0xFF);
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

void member_round_trip(benchmark::State& state, Bytes (*make)(std::size_t), std::size_t size)
{
    Bytes source = make(size);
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
BENCHMARK_CAPTURE(member_round_trip, code, code_like, input_size)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(member_round_trip, text, text_like, input_size)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(member_round_trip, code_1k, code_like, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(member_round_trip, text_1k, text_like, 1024)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
