// The best encoder's stream of arbitrary bytes decodes to them with the program's decoder, in
// chunks of a size the first byte chooses (whole windows, or small ones that end the decoder's
// fast loop often), and is never longer than the exact encoder's stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzh/best_encoder.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"

namespace {

std::size_t exact_stream_size(std::span<const std::uint8_t> source)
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> source(data, size);
    BestStream best = encode_best(source);
    if (best.out_of_memory || best.packed.size() > exact_stream_size(source)) {
        std::abort();
    }
    const std::size_t chunk = size > 0 && (data[0] & 1) != 0 ? 1 + data[0] % 61 : window_size;
    Decoder decoder;
    start_decoder(decoder, span_source(best.packed), static_cast<std::uint32_t>(best.packed.size()));
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        std::span<const std::uint8_t> piece = decode_next(decoder, std::min(size - out.size(), chunk));
        if (piece.empty()) {
            std::abort();
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    if (decoder.failed || ran_past_source(decoder) || (size > 0 && std::memcmp(out.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
