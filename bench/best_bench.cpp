// The best-compression encoder on one core, in the process: its rate on 64 KiB of each input
// class of the codec's tests, with its size against the exact encoder's ("vs_exact", the best
// stream's bytes over the exact stream's). Throughput is bytes of uncompressed data per second.
// bench/compare-best measures it on the firmware corpus, beside the peers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lzh/best_encoder.h"
#include "lzh/encoder.h"
#include "support/codec_inputs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t input_size = 64 * 1024;

std::size_t exact_size(const Bytes& source)
{
    std::size_t size = 0;
    ByteSink sink = [&size](std::span<const std::uint8_t> bytes) {
        size += bytes.size();
        return true;
    };
    Encoder encoder;
    encode_sequentially(encoder, span_source(source), sink, {}, Guard::off);
    return size;
}

void best_encode(benchmark::State& state, codec_inputs::Maker make)
{
    std::mt19937 rng(7);
    Bytes source = make(rng, input_size);
    std::size_t packed = 0;
    for (auto _ : state) {
        BestStream best = encode_best(source);
        packed = best.packed.size();
        benchmark::DoNotOptimize(best.packed.data());
    }
    state.counters["vs_exact"] = static_cast<double>(packed) / static_cast<double>(exact_size(source));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

}  // namespace

BENCHMARK_CAPTURE(best_encode, code, codec_inputs::code)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(best_encode, text, codec_inputs::text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(best_encode, bitmap, codec_inputs::bitmap)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(best_encode, mixture, codec_inputs::mixture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(best_encode, random, codec_inputs::random_bytes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
