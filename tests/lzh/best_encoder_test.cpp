// The best-compression encoder: every stream it writes for a corpus of generated inputs, real
// ROMs and a logo decodes to its input with the program's decoder, with a plain reading of the
// format that shares no code with it, and with independent LHA archivers run as black boxes;
// no stream is longer than the exact encoder's, and on real code and pictures it is shorter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lzh/best_encoder.h"
#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"
#include "support/codec_inputs.h"
#include "support/encoder_stream_reader.h"
#include "support/fixtures.h"
#include "support/member_test_support.h"
#include "support/run_program.h"

namespace {

struct Source {
    std::string name;
    Bytes bytes;
    bool real = false;  // a real ROM or picture, on which the best stream must be shorter
};

std::string installed(const std::string& name)
{
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string candidate = std::string(folder) + "/" + name;
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// A 16-colour logo of ImageMagick's built-in picture, when ImageMagick is installed.
Bytes logo_picture(const std::string& folder)
{
    std::string convert = installed("convert");
    if (convert.empty()) {
        return {};
    }
    std::string bmp = folder + "/logo.bmp";
    ProgramResult made = run_program(convert, {"logo:", "-resize", "320x240", "-colors", "16", "BMP3:" + bmp});
    return made.exit_status == 0 ? read_file(bmp) : Bytes{};
}

// Generated inputs of every class, at sizes around the format's limits (the shortest match, the
// window, a block's 65535 symbols), and the real inputs found on this system.
std::vector<Source> best_corpus(const std::string& folder)
{
    std::vector<Source> corpus;
    std::mt19937 rng(11);
    for (const codec_inputs::InputClass& input : codec_inputs::input_classes) {
        for (std::size_t size : {1u, 3u, 500u, 8193u, 70000u}) {
            corpus.push_back(Source{std::string(input.name) + " " + std::to_string(size), input.make(rng, size)});
        }
    }
    corpus.push_back(Source{"mixture", codec_inputs::mixture(rng, 300000)});
    corpus.push_back(Source{"fibonacci", member_test::fibonacci_bytes()});
    for (const char* path : {"/usr/share/seabios/bios.bin", "/usr/share/seabios/vgabios-stdvga.bin",
                             "/usr/share/vgabios/vgabios-cirrus.bin", "/usr/lib/ipxe/qemu/pxe-e1000.rom"}) {
        if (std::filesystem::exists(path)) {
            corpus.push_back(Source{path, read_file(path), true});
        }
    }
    if (Bytes logo = logo_picture(folder); !logo.empty()) {
        corpus.push_back(Source{"logo.bmp", logo, true});
    }
    return corpus;
}

Bytes exact_stream(const Bytes& source)
{
    Bytes packed;
    ByteSink sink = [&packed](std::span<const std::uint8_t> bytes) {
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    Encoder encoder;
    encode_sequentially(encoder, span_source(source), sink, {}, Guard::off);
    return packed;
}

// The program's decoder over the stream, in chunks of chunk bytes.
Bytes decoded(const Bytes& packed, std::size_t size, std::size_t chunk, bool& failed_table)
{
    Decoder decoder;
    start_decoder(decoder, span_source(packed), static_cast<std::uint32_t>(packed.size()));
    Bytes out;
    while (out.size() < size) {
        std::span<const std::uint8_t> piece = decode_next(decoder, std::min(size - out.size(), chunk));
        if (piece.empty()) {
            break;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    failed_table = decoder.failed;
    EXPECT_FALSE(ran_past_source(decoder));
    return out;
}

struct BestEncoder : member_test::MemberDirectory {
    // What jlha extracts from the member file of member_bytes, stored as name.
    Bytes jlha_expansion(const std::string& jlha, const Bytes& member_bytes, const std::string& name,
                         const std::string& folder)
    {
        std::filesystem::create_directory(path(folder));
        write_file(path(folder + ".lzh"), member_bytes);
        RunOptions options;
        options.working_directory = dir;
        ProgramResult extracted = run_program(jlha, {"xqw=" + folder, folder + ".lzh"}, options);
        EXPECT_EQ(extracted.err, "");
        return read_file(path(folder + "/" + name));
    }
};

TEST_F(BestEncoder, EveryStreamDecodesToItsInputAndIsNeverLongerThanTheExactOne)
{
    for (const Source& source : best_corpus(dir)) {
        SCOPED_TRACE(source.name);
        BestStream best = encode_best(source.bytes);
        ASSERT_FALSE(best.out_of_memory);
        Bytes exact = exact_stream(source.bytes);
        EXPECT_LE(best.packed.size(), exact.size());
        if (source.real) {
            EXPECT_LT(best.packed.size(), exact.size());
        }
        // Whole windows, and small chunks that end the decoder's fast loop at every step.
        for (std::size_t chunk : {window_size, std::size_t{37}}) {
            bool failed_table = false;
            EXPECT_EQ(decoded(best.packed, source.bytes.size(), chunk, failed_table), source.bytes);
            EXPECT_FALSE(failed_table);
        }
        encoder_stream::Stream plain = encoder_stream::read_stream(best.packed, source.bytes.size());
        EXPECT_EQ(plain.error, "");
        EXPECT_EQ(plain.data, source.bytes);
        EXPECT_TRUE(plain.padding_is_zero);
        EXPECT_EQ((plain.bits_read + 7) / 8, best.packed.size()) << "no bytes after the stream's end";
    }
}

TEST_F(BestEncoder, ABlockOfMoreThan65535LiteralsIsSplit)
{
    std::mt19937 rng(5);
    Bytes source = codec_inputs::random_bytes(rng, 200000);
    BestStream best = encode_best(source);
    encoder_stream::Stream plain = encoder_stream::read_stream(best.packed, source.size());
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.data, source);
    EXPECT_GE(plain.blocks.size(), 4u);
    for (const encoder_stream::Block& block : plain.blocks) {
        EXPECT_NE(block.count, 0u) << "a count of 0 (65536) is never written";
    }
}

// A source larger than the best encoder parses is streamed through the exact encoder, the bytes
// read ahead first: the member is the plain one.
TEST_F(BestEncoder, ASourceLargerThanItParsesGetsThePlainMember)
{
    Bytes source(largest_best_source + 3 * window_size + 5, 0xFF);
    for (std::size_t at = 0; at < source.size(); at += 99991) {
        source[at] = static_cast<std::uint8_t>(at / 99991);
    }
    CompressRequest request{source, "big.bin", load_address_of_text("4080:0"), false, Packing::best};
    CompressedMember best = compress_to_member(request);
    request.packing = Packing::exact;
    EXPECT_EQ(best.bytes, compress_to_member(request).bytes);
    EXPECT_FALSE(best.stored);
}

TEST_F(BestEncoder, ProgressIsOneRefillPerWindowCoded)
{
    std::mt19937 rng(3);
    Bytes source = codec_inputs::text(rng, 5 * window_size + 100);
    member_test::ProgressText progress;
    encode_best(source, progress.callback());
    EXPECT_EQ(std::count(progress.text.begin(), progress.text.end(), '.'), 5);
}

// The member a best packing makes is one that the project expands and, as a member file, one
// that both peer archivers expand to the source.
TEST_F(BestEncoder, BestMembersAreValidMemberFilesForUsAndThePeers)
{
    std::string lhasa = installed("lhasa");
    std::string jlha = installed("jlha");
    ASSERT_FALSE(lhasa.empty()) << "lhasa is not installed (Debian package lhasa)";
    ASSERT_FALSE(jlha.empty()) << "jlha is not installed (Debian package jlha-utils)";
    std::vector<Source> corpus;
    for (Source& source : best_corpus(dir)) {
        if (source.real || source.bytes.size() > window_size) {
            corpus.push_back(std::move(source));
        }
    }
    for (const member_test::Source& source : member_test::peer_corpus()) {
        corpus.push_back(Source{source.name, source.bytes});
    }
    int index = 0;
    std::size_t checked_by_jlha = 0;
    for (const Source& source : corpus) {
        SCOPED_TRACE(source.name);
        std::string name = "m" + std::to_string(index++) + ".bin";
        CompressedMember member = compress_to_member(
            CompressRequest{source.bytes, name, load_address_of_text("4080:0"), false, Packing::best});
        ASSERT_FALSE(failed(member.failure));
        CompressedMember plain = member_test::member_of(source.bytes, name);
        EXPECT_LE(member.header.packed_size, plain.header.packed_size);
        EXPECT_EQ(member.header.original_size, source.bytes.size());
        EXPECT_EQ(member.header.data_crc, member_test::crc_of(source.bytes));
        EXPECT_EQ(member.stored, member.header.packed_size == source.bytes.size());
        ExpandedMember expanded = expand_from_member(member.bytes, PackedDataEnd::strict);
        EXPECT_EQ(expanded.data, source.bytes);
        EXPECT_FALSE(failed(expanded.failure));

        std::string file = name + ".lzh";
        write_file(file, member.bytes);
        RunOptions options;
        options.working_directory = dir;
        EXPECT_EQ(run_program(lhasa, {"t", file}, options).exit_status, 0);
        ProgramResult by_lhasa = run_program(lhasa, {"pq", file}, options);
        EXPECT_EQ(Bytes(by_lhasa.out.begin(), by_lhasa.out.end()), source.bytes);
        // jlha's status says nothing of the member, and its printing adds a banner: it extracts.
        // It cuts some long runs of one byte short, the exact encoder's members too: the best
        // member must expand wherever the exact one does.
        Bytes by_jlha = jlha_expansion(jlha, member.bytes, name, "best" + std::to_string(index));
        if (jlha_expansion(jlha, plain.bytes, name, "exact" + std::to_string(index)) == source.bytes) {
            EXPECT_EQ(by_jlha, source.bytes);
            ++checked_by_jlha;
        }
    }
    EXPECT_GT(checked_by_jlha, corpus.size() / 2);
}

}  // namespace
