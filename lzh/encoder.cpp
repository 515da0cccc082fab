/*
 * Brackets one stream: the callbacks are borrowed as raw pointers at the start, and both ways of
 * ending drop them again, so the encoder keeps no pointer to a finished stream's callbacks.
 */
#include "lzh/encoder.h"

void start_stream_writer(Encoder& e, const ByteSink& packed, const CompressProgress& progress, Guard guard)
{
    e.progress = &progress;
    e.blocks.progress = &progress;
    // The fresh writer wipes the previous stream's counts and flags, so it has to come before the
    // guard and sink are set.
    e.blocks.writer = PackedWriter{};
    e.blocks.writer.guarded = guard == Guard::on;
    e.blocks.writer.sink = &packed;
}

namespace {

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
    // Running out of trie nodes shares this flag with a failed allocation.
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
