// A codec context for the encoder tests: the packed output and the console go to temporary
// files, and the guard can be given a head start so that small or incompressible inputs still
// produce their whole stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lzh/dictionary.h"
#include "lzh/huffman_blocks.h"
#include "lzh/member_header.h"
#include "platform/console.h"
#include "support/fixtures.h"
#include "tests/lzh/encoder_stream_reader.h"

namespace encoder_test {

// Source bytes the guard counts as read before compression starts: enough that no test stream
// ever catches up with it.
inline constexpr std::uint32_t unguarded_head_start = 1u << 30;

inline Bytes stream_contents(std::FILE* stream)
{
    std::fflush(stream);
    std::rewind(stream);
    Bytes bytes;
    int c = 0;
    while ((c = std::fgetc(stream)) != EOF) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

struct EncoderOutput : ::testing::Test {
    std::FILE* packed_file = std::tmpfile();
    std::FILE* standard_output = std::tmpfile();
    std::FILE* console = std::tmpfile();

    void SetUp() override
    {
        ASSERT_NE(packed_file, nullptr);
        set_output_streams(standard_output, console);
        codec_context = CodecContext{};
        codec_context.output = packed_file;
        codec_context.original_count = unguarded_head_start;
    }
    void TearDown() override
    {
        set_output_streams(nullptr, nullptr);
        codec_context = CodecContext{};
        std::fclose(packed_file);
        std::fclose(standard_output);
        std::fclose(console);
    }

    Bytes packed()
    {
        flush_packed_output();
        return stream_contents(packed_file);
    }
    std::string console_text()
    {
        Bytes bytes = stream_contents(console);
        return std::string(bytes.begin(), bytes.end());
    }
    // Starts a fresh packed output (several compressions in one test).
    void restart_output()
    {
        std::fclose(packed_file);
        packed_file = std::tmpfile();
        codec_context.output = packed_file;
    }
};

struct Compressed {
    Bytes packed;
    bool unpackable = false;
    std::uint32_t packed_count = 0;
    std::uint32_t original_count = 0;
    std::uint16_t crc = 0;
};

// Runs compress_stream over source. With guarded, the counts start at 0 as the member-file driver
// sets them; otherwise the guard has a head start and the whole stream is written.
inline Compressed compress_bytes(EncoderOutput& output, const Bytes& source, bool guarded, int progress = 0)
{
    std::FILE* input = std::tmpfile();
    if (!source.empty()) {
        std::fwrite(source.data(), 1, source.size(), input);
    }
    std::rewind(input);
    output.restart_output();
    codec_context.input = input;
    codec_context.crc = 0;
    codec_context.packed_count = 0;
    codec_context.original_count = guarded ? 0 : unguarded_head_start;
    codec_context.unpackable = false;
    compress_stream(progress);
    Compressed result;
    result.packed = output.packed();
    result.unpackable = codec_context.unpackable;
    result.packed_count = codec_context.packed_count;
    result.original_count = codec_context.original_count - (guarded ? 0 : unguarded_head_start);
    result.crc = codec_context.crc;
    codec_context.input = nullptr;
    std::fclose(input);
    return result;
}

}  // namespace encoder_test
