// The threaded encoder against one thread on streams grown from the fuzzer's bytes past the
// length at which the threads take over: the same packed bytes, counts, CRC, guard, progress
// and sink failure; an unguarded stream decodes to its source.
//
// Input: byte 0 holds the switches (bit 0: guard on, bit 1: a sink that refuses bytes once it
// has taken byte 1 times 1 KiB), bytes 2-3 how far past the threshold the stream goes, and the
// rest records of four bytes, each a piece of the stream: its kind (a class of generated input,
// or the record's own bytes repeated), its size and a seed. The records are used in turn, again
// from the first, until the stream is long enough.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lzh/decoder.h"
#include "lzh/encoder.h"
#include "lzh/parallel_encoder.h"
#include "support/codec_inputs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t switches_size = 4;
constexpr std::size_t record_size = 4;
constexpr std::uint8_t guard_switch = 1;
constexpr std::uint8_t refusing_sink_switch = 2;
// The stream goes at most this far past the threshold: far enough for a second round of three
// workers, and short, as every input is encoded twice (seconds under the fuzzer's sanitizers).
constexpr std::uint64_t longest_excess = 2 * parallel_layout::segment_length;
constexpr std::size_t largest_piece = 64 * 1024;

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

// The stream the input describes.
Bytes grown_stream(std::span<const std::uint8_t> input)
{
    std::uint64_t excess = (input[2] | std::uint64_t{input[3]} << 8) * 16 % longest_excess;
    std::size_t length = static_cast<std::size_t>(parallel_layout::long_stream_bytes + excess);
    std::span<const std::uint8_t> records = input.subspan(switches_size);
    std::size_t record_count = records.size() / record_size;
    Bytes stream;
    stream.reserve(length + largest_piece);
    std::mt19937 rng(input[0]);
    for (std::size_t i = 0; stream.size() < length; ++i) {
        if (record_count == 0) {
            stream.insert(stream.end(), input.begin(), input.end());
            Bytes piece = codec_inputs::mixture(rng, largest_piece);
            stream.insert(stream.end(), piece.begin(), piece.end());
            continue;
        }
        std::span<const std::uint8_t> record = records.subspan(i % record_count * record_size, record_size);
        std::size_t size = 1 + (record[1] | std::size_t{record[2]} << 8) % largest_piece;
        unsigned kind = record[0] % (std::size(codec_inputs::input_classes) + 1);
        if (kind == std::size(codec_inputs::input_classes)) {
            for (std::size_t k = 0; k < size; ++k) {
                stream.push_back(record[(k + record[3]) % record_size]);
            }
            continue;
        }
        rng.seed(record[3] + 256 * static_cast<unsigned>(i));
        Bytes piece = codec_inputs::input_classes[kind].make(rng, size);
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    stream.resize(length);
    return stream;
}

struct Packed {
    Bytes bytes;
    std::string progress;
    EncodedStream result;
};

using Encode = EncodedStream (*)(Encoder&, const ByteSource&, const ByteSink&, const CompressProgress&, Guard);

Packed packed_by(Encode encode, const Bytes& source, Guard guard, std::size_t sink_room)
{
    Packed p;
    ByteSink sink = [&p, sink_room](std::span<const std::uint8_t> bytes) {
        if (p.bytes.size() + bytes.size() > sink_room) {
            return false;
        }
        p.bytes.insert(p.bytes.end(), bytes.begin(), bytes.end());
        return true;
    };
    CompressProgress progress = [&p](CompressEvent event) {
        p.progress += event == CompressEvent::window_refill ? "." : "17";
    };
    Encoder encoder;
    p.result = encode(encoder, span_source(source), sink, progress, guard);
    return p;
}

bool same_result(const EncodedStream& a, const EncodedStream& b)
{
    return a.packed_count == b.packed_count && a.original_count == b.original_count && a.crc == b.crc &&
           a.unpackable == b.unpackable && a.out_of_memory == b.out_of_memory && a.sink_failed == b.sink_failed;
}

Bytes decoded(const Bytes& packed, std::size_t size)
{
    Decoder decoder;
    start_decoder(decoder, span_source(packed), static_cast<std::uint32_t>(packed.size()));
    Bytes out;
    while (out.size() < size) {
        std::span<const std::uint8_t> chunk = decode_next(decoder, std::min(window_size, size - out.size()));
        check(!chunk.empty());
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    check(!ran_past_source(decoder));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < switches_size) {
        return 0;
    }
    std::span<const std::uint8_t> input(data, size);
    Bytes source = grown_stream(input);
    Guard guard = (input[0] & guard_switch) != 0 ? Guard::on : Guard::off;
    bool refusing = (input[0] & refusing_sink_switch) != 0;
    std::size_t sink_room = refusing ? std::size_t{input[1]} * 1024 : SIZE_MAX;

    Packed threads = packed_by(encode_stream, source, guard, sink_room);
    Packed one = packed_by(encode_sequentially, source, guard, sink_room);
    check(threads.bytes == one.bytes && threads.progress == one.progress && same_result(threads.result, one.result));
    check(!threads.result.out_of_memory);
    if (guard == Guard::off && !refusing) {
        check(threads.result.original_count == source.size() && !threads.result.unpackable);
        check(decoded(threads.bytes, source.size()) == source);
    }
    return 0;
}
