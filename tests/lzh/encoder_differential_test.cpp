// The program's encoder against the frozen reference encoder (tests/support/reference_encoder.h):
// the same packed bytes and the same counts, guarded and not, over a generated corpus of every
// input class (tests/support/codec_inputs.h), many sizes around the window and block boundaries,
// and repeats made to press the trie's rare paths (periods at and around the window, replaced
// leaves, long runs). Every stream is also read back by the plain stream reader: it must give the
// source again, and no match may reach exactly the window's distance (the finder's node positions
// never fall behind every string below them, so a search never ends on the string it has just
// removed; the sibling chains' order, which only such a search could see, never decides a match).
// The suite runs a small corpus (under the ctest label slow, with the threaded encoder's
// comparison); the DISABLED_ test, run by hand with --gtest_also_run_disabled_tests, a large one
// (QUILX_DIFFERENTIAL_MIB MiB, default 256).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lzh/encoder.h"
#include "lzh/parallel_encoder.h"
#include "support/codec_inputs.h"
#include "support/encoder_stream_reader.h"
#include "support/reference_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using codec_inputs::input_classes;
using codec_inputs::InputClass;
using codec_inputs::mixture;

struct Packed {
    Bytes bytes;
    std::uint32_t packed_count = 0;
    std::uint32_t original_count = 0;
    std::uint16_t crc = 0;
    bool unpackable = false;
    std::string progress;
};

template <typename EncoderValue, typename GuardValue, typename Encode>
Packed packed_by(EncoderValue& encoder, const Bytes& source, GuardValue guard, Encode encode)
{
    Packed p;
    ByteSink sink = [&p](std::span<const std::uint8_t> bytes) {
        p.bytes.insert(p.bytes.end(), bytes.begin(), bytes.end());
        return true;
    };
    CompressProgress progress = [&p](CompressEvent event) {
        p.progress += event == CompressEvent::window_refill ? "." : "17";
    };
    auto result = encode(encoder, span_source(source), sink, progress, guard);
    p.packed_count = result.packed_count;
    p.original_count = result.original_count;
    p.crc = result.crc;
    p.unpackable = result.unpackable;
    return p;
}

// Sizes at the window and block edges, and others drawn at random up to largest.
std::size_t size_for(std::mt19937& rng, unsigned index, std::size_t largest)
{
    static const std::size_t edges[] = {0,    1,    2,    3,     4,     255,   256,   257,   8191,
                                        8192, 8193, 8447, 8448,  8449,  16383, 16384, 16385, 16640,
                                        16641, 24576, 24577, 32768, 65536, 65537};
    if (index < std::size(edges)) {
        return edges[index];
    }
    return rng() % largest;
}

struct Totals {
    std::size_t inputs = 0;
    std::size_t bytes = 0;
};

// The stream read back gives the source, and none of its matches is 8192 bytes back.
void expect_sound_stream(const Packed& packed, const Bytes& source)
{
    encoder_stream::Stream stream = encoder_stream::read_stream(packed.bytes, source.size());
    ASSERT_EQ(stream.error, "");
    EXPECT_TRUE(stream.data == source);
    std::size_t at_window_distance = 0;
    for (const encoder_stream::Symbol& symbol : encoder_stream::all_symbols(stream)) {
        at_window_distance += symbol.symbol >= 256 && symbol.distance == window_mask ? 1 : 0;
    }
    EXPECT_EQ(at_window_distance, 0u);
}

Packed packed_by_program(Encoder& e, const Bytes& source, bool guarded)
{
    return packed_by(e, source, guarded ? Guard::on : Guard::off,
                     [](auto& en, const ByteSource& s, const ByteSink& k, const CompressProgress& p, Guard g) {
                         return encode_stream(en, s, k, p, g);
                     });
}

Packed packed_by_one_thread(Encoder& e, const Bytes& source, bool guarded)
{
    return packed_by(e, source, guarded ? Guard::on : Guard::off,
                     [](auto& en, const ByteSource& s, const ByteSink& k, const CompressProgress& p, Guard g) {
                         return encode_sequentially(en, s, k, p, g);
                     });
}

Packed packed_by_reference(reference_encoder::Encoder& e, const Bytes& source, bool guarded)
{
    return packed_by(e, source, guarded ? reference_encoder::Guard::on : reference_encoder::Guard::off,
                     [](auto& en, const ByteSource& s, const ByteSink& k, const CompressProgress& p,
                        reference_encoder::Guard g) { return reference_encoder::encode_stream(en, s, k, p, g); });
}

enum class ReadBack { no, yes };

// The source packed by first and by second (each a function of the source and whether the
// guard is on), guarded and not: the same bytes, counts, CRC, guard and progress. With
// ReadBack::yes the unguarded stream is also read back by the plain reader.
template <typename First, typename Second>
void expect_same_output(const Bytes& source, const std::string& what, First first, Second second, ReadBack read_back)
{
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(what + (guarded ? ", guarded" : ", unguarded") + ", " + std::to_string(source.size()) + " bytes");
        Packed a = first(source, guarded);
        Packed b = second(source, guarded);
        ASSERT_EQ(a.packed_count, b.packed_count);
        ASSERT_TRUE(a.bytes == b.bytes) << "first difference at byte "
                                        << std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end())
                                                   .first -
                                               a.bytes.begin();
        EXPECT_EQ(a.original_count, b.original_count);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.unpackable, b.unpackable);
        EXPECT_EQ(a.progress, b.progress);
        if (read_back == ReadBack::yes && !guarded) {
            expect_sound_stream(a, source);
        }
    }
}

// Long streams are parsed by several threads (encode_stream) with the output of one thread
// (encode_sequentially): the same bytes, counts, CRC, guard and progress, for every class (they
// differ in how soon two workers' dictionaries agree, and random bytes stop the guarded stream
// while the next round runs) and at the sizes where the threads take over and a round ends.
TEST(EncoderDifferential, LongStreamsParsedByThreadsGiveTheBytesOfOneThread)
{
    using parallel_layout::long_stream_bytes;
    using parallel_layout::segment_length;
    using parallel_layout::worker_count;
    Encoder threads;  // each value goes on to the next stream, as a program's encoder does
    Encoder one;
    std::mt19937 rng(3);
    auto compare = [&](const Bytes& source, const std::string& what) {
        expect_same_output(
            source, what, [&](const Bytes& s, bool guarded) { return packed_by_program(threads, s, guarded); },
            [&](const Bytes& s, bool guarded) { return packed_by_one_thread(one, s, guarded); }, ReadBack::no);
    };
    const std::size_t round = worker_count * segment_length;
    for (const InputClass& c : input_classes) {
        compare(c.make(rng, round + 12345), c.name);
    }
    for (std::size_t size : {long_stream_bytes - 1, long_stream_bytes, long_stream_bytes + 1, 2 * round + 1}) {
        compare(mixture(rng, size), "mixture");
    }
}

// Runs the corpus of `budget` bytes: every class in turn, then mixtures, at the edge sizes first.
Totals run_corpus(std::size_t budget, std::size_t largest, unsigned seed)
{
    Totals totals;
    Encoder ours;  // one value for every input: each stream starts afresh
    reference_encoder::Encoder theirs;
    std::mt19937 rng(seed);
    auto compare_on = [&](const Bytes& source, const std::string& what) {
        expect_same_output(
            source, what, [&](const Bytes& s, bool guarded) { return packed_by_program(ours, s, guarded); },
            [&](const Bytes& s, bool guarded) { return packed_by_reference(theirs, s, guarded); }, ReadBack::yes);
    };
    for (unsigned index = 0; totals.bytes < budget && !::testing::Test::HasFatalFailure(); ++index) {
        for (const InputClass& c : input_classes) {
            Bytes source = c.make(rng, size_for(rng, index, largest));
            compare_on(source, std::string(c.name) + " #" + std::to_string(index));
            totals.bytes += source.size();
            ++totals.inputs;
        }
        Bytes mixed = mixture(rng, size_for(rng, index, largest));
        compare_on(mixed, "mixture #" + std::to_string(index));
        totals.bytes += mixed.size();
        ++totals.inputs;
    }
    return totals;
}

TEST(EncoderDifferential, SameBytesAsTheReferenceEncoderOnASmallCorpus)
{
    Totals totals = run_corpus(6u << 20, 120000, 1);
    EXPECT_GE(totals.inputs, 200u);
    RecordProperty("inputs", static_cast<int>(totals.inputs));
}

TEST(EncoderDifferential, DISABLED_SameBytesAsTheReferenceEncoderOnALargeCorpus)
{
    std::size_t mib = 256;
    if (const char* given = std::getenv("QUILX_DIFFERENTIAL_MIB")) {
        mib = std::strtoull(given, nullptr, 10);
    }
    Totals totals = run_corpus(mib << 20, 1u << 20, 2);
    std::printf("%zu inputs, %zu bytes\n", totals.inputs, totals.bytes);
}

}  // namespace
