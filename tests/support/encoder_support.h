// An encoder for the encoder tests with its outputs in memory: the packed bytes go to a vector,
// and the progress events are written down as the console would show them ("." and "17").
// The guard can be turned off so that small or incompressible inputs still produce their whole
// stream.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzh/encoder.h"
#include "lzh/huffman_blocks.h"
#include "support/fixtures.h"
#include "support/encoder_stream_reader.h"

namespace encoder_test {

struct EncoderOutput : ::testing::Test {
    Encoder encoder;
    Bytes packed_bytes;
    std::string events;  // the progress as the console shows it
    ByteSink sink = [this](std::span<const std::uint8_t> bytes) {
        packed_bytes.insert(packed_bytes.end(), bytes.begin(), bytes.end());
        return true;
    };
    CompressProgress progress = [this](CompressEvent event) {
        events += event == CompressEvent::window_refill ? "." : "17";
    };

    // The block encoder and bit writer used on their own, unguarded, into packed_bytes.
    BlockEncoder& blocks()
    {
        encoder.blocks.writer.sink = &sink;
        encoder.blocks.writer.guarded = false;
        encoder.blocks.progress = &progress;
        return encoder.blocks;
    }
    Bytes packed()
    {
        flush_packed_output(encoder.blocks.writer);
        return packed_bytes;
    }
    std::string console_text() const { return events; }
    // Starts a fresh packed output (several compressions in one test).
    void restart_output() { packed_bytes.clear(); }
};

struct Compressed {
    Bytes packed;
    bool unpackable = false;
    std::uint32_t packed_count = 0;
    std::uint32_t original_count = 0;
    std::uint16_t crc = 0;
};

// Runs encode_stream over source with the fixture's encoder. With guarded, the guard stops the
// stream once it stops paying, as in a member; otherwise the whole stream is written. The dots
// are written down only with show_progress.
inline Compressed compress_bytes(EncoderOutput& output, const Bytes& source, bool guarded, bool show_progress = false)
{
    output.restart_output();
    CompressProgress silent;
    EncodedStream encoded = encode_stream(output.encoder, span_source(source), output.sink,
                                          show_progress ? output.progress : silent, guarded ? Guard::on : Guard::off);
    Compressed result;
    result.packed = output.packed_bytes;
    result.unpackable = encoded.unpackable;
    result.packed_count = encoded.packed_count;
    result.original_count = encoded.original_count;
    result.crc = encoded.crc;
    return result;
}

}  // namespace encoder_test
