/*
 * Runs a stream through the dictionary and the block encoder and gathers counts, CRC and stop
 * flags into an EncodedStream. The sequential path pulls bytes through read_source while parsing;
 * the threaded path works in rounds. Meanwhile the Encoder holds plain pointers to the caller's
 * callbacks, which both result makers clear.
 */
#include "lzh/encoder.h"

#include <algorithm>

#include "lzh/crc16.h"

// Must run before the first read: the fresh PackedWriter would wipe the source_count that
// read_source adds to, and the guard and sink set after it.
void start_stream_writer(Encoder& e, const ByteSink& packed, const CompressProgress& progress, Guard guard)
{
    e.progress = &progress;
    e.blocks.progress = &progress;
    e.blocks.writer = PackedWriter{};
    e.blocks.writer.guarded = guard == Guard::on;
    e.blocks.writer.sink = &packed;
}

namespace {

// Takes up to count source bytes into to; the guard and the CRC count them.
std::size_t read_source(Encoder& e, std::uint8_t* to, std::size_t count)
{
    // The clamp keeps the CRC inside the buffer should a source report more than count.
    std::size_t got = std::min((*e.source)(std::span<std::uint8_t>(to, count)), count);
    e.blocks.writer.source_count += static_cast<std::uint32_t>(got);
    e.crc = update_crc16(e.crc, to, got);
    return got;
}

void release_callbacks(Encoder& e)
{
    e.source = nullptr;
    e.progress = nullptr;
    e.blocks.progress = nullptr;
    e.blocks.writer.sink = nullptr;
}

}  // namespace

EncodedStream finish_stream(Encoder& e, std::uint32_t original_count, std::uint16_t crc, bool exhausted)
{
    const PackedWriter& w = e.blocks.writer;
    EncodedStream result;
    result.packed_count = w.packed_count;
    result.original_count = original_count;
    result.crc = crc;
    result.unpackable = w.unpackable;
    result.out_of_memory = exhausted;
    result.sink_failed = w.sink_failed;
    release_callbacks(e);
    return result;
}

EncodedStream out_of_memory_stream(Encoder& e)
{
    release_callbacks(e);
    EncodedStream result;
    result.out_of_memory = true;
    return result;
}

EncodedStream encode_sequentially(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                                  const CompressProgress& progress, Guard guard)
{
    Encoder& e = encoder;
    e.source = &source;
    e.crc = 0;
    start_stream_writer(e, packed, progress, guard);
    if (!allocate_dictionary(e.dictionary) || !start_blocks(e.blocks)) {
        return out_of_memory_stream(e);
    }
    start_stream_parse(e.dictionary, [&e](std::uint8_t* to, std::size_t count) { return read_source(e, to, count); });
    // The first fill, up to 8448 bytes, goes unreported. An 8192-byte source parsed to its end
    // still reports one refill, of 0 bytes, as the window slides at position 8192.
    parse_into_blocks(e.dictionary, e.blocks, [&e](std::uint8_t* to, std::size_t count) {
        std::size_t got = read_source(e, to, count);
        if (e.progress != nullptr && *e.progress) {
            (*e.progress)(CompressEvent::window_refill);
        }
        return got;
    });
    finish_blocks(e.blocks);
    return finish_stream(e, e.blocks.writer.source_count, e.crc, e.dictionary.exhausted);
}

EncodedStream encode_stream(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                            const CompressProgress& progress, Guard guard)
{
    Encoder& e = encoder;
    // start must live until the return, since the encoder points at start.rest while parsing.
    ThreadedStart start = start_threaded_stream(e, source);
    if (!start.threaded) {
        return encode_sequentially(e, start.rest, packed, progress, guard);
    }
    start_stream_writer(e, packed, progress, guard);
    if (!start_blocks(e.blocks)) {
        return out_of_memory_stream(e);
    }
    return encode_in_rounds(e, source);
}
