// The -lh5- encoder: the dictionary (lzh/dictionary.h) parses the source into literals and
// matches, the block encoder (lzh/huffman_blocks.h) codes them into the packed stream. Streams
// of long_stream_bytes or more are parsed by several threads (lzh/parallel_encoder.h), with the
// output of one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "lzh/dictionary.h"
#include "lzh/huffman_blocks.h"
#include "lzh/parallel_encoder.h"
#include "lzh/streams.h"

// One encoder: the dictionary, the block encoder with its bit writer, and the source being read.
// A value can compress any number of streams, one after the other; each starts afresh.
struct Encoder {
    Dictionary dictionary;
    BlockEncoder blocks;
    const ByteSource* source = nullptr;
    const CompressProgress* progress = nullptr;
    std::uint16_t crc = 0;
    std::unique_ptr<ParallelWork, ParallelWorkDeleter> parallel;  // made by the first long stream
};

enum class Guard { on, off };

struct EncodedStream {
    std::uint32_t packed_count = 0;    // bytes handed to the sink
    std::uint32_t original_count = 0;  // source bytes read
    std::uint16_t crc = 0;             // CRC-16 of the source bytes read
    bool unpackable = false;           // stopped: the stream caught up with the source
    bool out_of_memory = false;        // the encoder's arrays could not be had
    bool sink_failed = false;          // the sink did not take the packed bytes
};

// Compresses what source gives into packed. Each 8192-byte refill of the window is reported to
// progress as a window_refill, each unit of code length folded as a length_folded (when
// progress is set). Streams of long_stream_bytes or more are parsed by several threads at once,
// with the output, counts and progress of encode_sequentially; the progress and the packed
// bytes are still handed over on the calling thread. With Guard::on the stream stops once it
// stops paying (unpackable); with Guard::off it always runs to the end of the source (tests and
// benchmarks).
EncodedStream encode_stream(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                            const CompressProgress& progress, Guard guard = Guard::on);

// The same on this thread alone.
EncodedStream encode_sequentially(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                                  const CompressProgress& progress, Guard guard = Guard::on);

// ---------------------------------------------------------------------------------------------
// What both encoders do around a stream.

// Points the encoder's progress and its block encoder's bit writer (fresh, with its guard) at
// the stream's callbacks.
void start_stream_writer(Encoder& e, const ByteSink& packed, const CompressProgress& progress, Guard guard);
// The stream's result from the bit writer after finish_blocks; the encoder lets go of the
// stream's callbacks.
EncodedStream finish_stream(Encoder& e, std::uint32_t original_count, std::uint16_t crc, bool exhausted);
// The result of a stream whose arrays could not be had.
EncodedStream out_of_memory_stream(Encoder& e);
