// The program's encoder against the reference copy of the encoder as it was before its speed work
// (tests/lzh/reference_encoder.h): the same packed bytes and the same counts, guarded and not, over
// a generated corpus of every input class, many sizes around the window and block boundaries, and
// repeats made to press the trie's rare paths (periods at and around the window, replaced leaves,
// long runs). Every stream is also read back by the plain stream reader: it must give the source
// again, and no match may reach exactly the window's distance (the finder's node positions never
// fall behind every string below them, so a search never ends on the string it has just removed;
// the sibling chains' order, which only such a search could see, never decides a match). The normal suite runs a small corpus; the DISABLED_ test, run by hand with
// --gtest_also_run_disabled_tests, a large one (QUILX_DIFFERENTIAL_MIB MiB, default 256).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lzh/encoder.h"
#include "lzh/parallel_encoder.h"
#include "tests/lzh/encoder_stream_reader.h"
#include "tests/lzh/reference_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

// Input classes. Each gives size bytes from a seed.
Bytes random_bytes(std::mt19937& rng, std::size_t size)
{
    Bytes b(size);
    for (std::uint8_t& x : b) {
        x = static_cast<std::uint8_t>(rng() >> 24);
    }
    return b;
}

Bytes text(std::mt19937& rng, std::size_t size)
{
    static const char* const words[] = {"option ", "ROM ", "segment ", "checksum ", "PCI ", "device ", "vendor ",
                                        "table ", "0x40A0 ", "boot ", "block ", "video\r\n", "memory ", "the ",
                                        "of ", "and ", "microcode ", "Press F1 to enter setup\r\n"};
    Bytes b;
    while (b.size() < size) {
        for (const char* c = words[rng() % std::size(words)]; *c != '\0'; ++c) {
            b.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    b.resize(size);
    return b;
}

Bytes code(std::mt19937& rng, std::size_t size)
{
    static const std::vector<std::vector<int>> templates = {
        {0x55}, {0x8B, 0xEC}, {0x5D}, {0xC3}, {0x50}, {0xB8, -2}, {0xE8, -2}, {0x74, -1}, {0xEB, -1},
        {0x8B, 0x46, -1}, {0x2E, 0x8B, 0x1E, -2}, {0xCD, 0x10}, {0x33, 0xC0}, {0x66, 0x0F, 0xB7, 0xC0}};
    std::vector<std::uint16_t> operands(24);
    for (std::uint16_t& o : operands) {
        o = static_cast<std::uint16_t>(rng());
    }
    Bytes b;
    while (b.size() < size) {
        std::size_t pick = rng() % templates.size();
        pick = pick * (rng() % templates.size()) / templates.size();
        for (int t : templates[pick]) {
            std::uint16_t o = operands[rng() % operands.size()];
            if (t == -1) {
                b.push_back(static_cast<std::uint8_t>(o));
            } else if (t == -2) {
                b.push_back(static_cast<std::uint8_t>(o));
                b.push_back(static_cast<std::uint8_t>(o >> 8));
            } else {
                b.push_back(static_cast<std::uint8_t>(t));
            }
        }
    }
    b.resize(size);
    return b;
}

// Rows of an 8-bit picture: flat spans, gradients and single-bit dithering.
Bytes bitmap(std::mt19937& rng, std::size_t size)
{
    std::size_t width = 64 + rng() % 600;
    Bytes b(size, static_cast<std::uint8_t>(rng() % 16));
    for (std::size_t y = 0; y * width < size; ++y) {
        std::size_t x0 = rng() % width;
        std::size_t w = rng() % width;
        auto colour = static_cast<std::uint8_t>(rng());
        bool gradient = rng() % 2 == 0;
        for (std::size_t x = x0; x < x0 + w && x < width && y * width + x < size; ++x) {
            b[y * width + x] = static_cast<std::uint8_t>(gradient ? colour + (x - x0) / 8 : colour);
        }
    }
    for (std::size_t i = 0; i < size / 16; ++i) {
        b[rng() % size] ^= 1;
    }
    return b;
}

Bytes fill(std::mt19937& rng, std::size_t size)
{
    return Bytes(size, rng() % 2 == 0 ? 0xFF : 0x00);
}

// A random piece of one period repeated with sparse changes: periods at and around the window
// (8192) put the best match at or next to the string just removed, and full-length matches
// replace leaves.
Bytes periodic(std::mt19937& rng, std::size_t size)
{
    static const std::size_t periods[] = {2, 3, 7, 255, 256, 257, 4096, 8190, 8191, 8192, 8193, 8194, 8448};
    std::size_t period = periods[rng() % std::size(periods)];
    Bytes piece = rng() % 2 == 0 ? random_bytes(rng, period) : text(rng, period);
    unsigned change_every = 64 + rng() % 4096;
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = piece[i % period];
        if (rng() % change_every == 0) {
            b[i] = static_cast<std::uint8_t>(rng());
        }
    }
    return b;
}

// Long runs of one byte broken by short random stretches, and pieces copied from far back.
Bytes runs_and_copies(std::mt19937& rng, std::size_t size)
{
    Bytes b;
    while (b.size() < size) {
        switch (rng() % 3) {
        case 0:
            b.insert(b.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng()));
            break;
        case 1: {
            Bytes r = random_bytes(rng, 1 + rng() % 40);
            b.insert(b.end(), r.begin(), r.end());
            break;
        }
        default:
            if (b.size() > 8) {
                std::size_t distance = 1 + rng() % std::min<std::size_t>(b.size(), 8200);
                std::size_t length = 3 + rng() % 300;
                std::size_t from = b.size() - distance;
                for (std::size_t i = 0; i < length; ++i) {
                    b.push_back(b[from + i]);
                }
            }
        }
    }
    b.resize(size);
    return b;
}

using Maker = Bytes (*)(std::mt19937&, std::size_t);
struct InputClass {
    const char* name;
    Maker make;
};
const InputClass input_classes[] = {{"random", random_bytes}, {"text", text},     {"code", code},
                                    {"bitmap", bitmap},       {"fill", fill},     {"periodic", periodic},
                                    {"runs and copies", runs_and_copies}};

// A mixture of the classes in pieces, as an image holds them.
Bytes mixture(std::mt19937& rng, std::size_t size)
{
    Bytes b;
    while (b.size() < size) {
        const InputClass& c = input_classes[rng() % std::size(input_classes)];
        Bytes piece = c.make(rng, std::min<std::size_t>(size - b.size(), 256 + rng() % 20000));
        b.insert(b.end(), piece.begin(), piece.end());
    }
    return b;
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

void compare_on(const Bytes& source, Encoder& ours, reference_encoder::Encoder& theirs, const std::string& what)
{
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(what + (guarded ? ", guarded" : ", unguarded") + ", " + std::to_string(source.size()) + " bytes");
        Packed a = packed_by(ours, source, guarded ? Guard::on : Guard::off,
                             [](auto& e, const ByteSource& s, const ByteSink& k, const CompressProgress& p, Guard g) {
                                 return encode_stream(e, s, k, p, g);
                             });
        Packed b = packed_by(theirs, source, guarded ? reference_encoder::Guard::on : reference_encoder::Guard::off,
                             [](auto& e, const ByteSource& s, const ByteSink& k, const CompressProgress& p,
                                reference_encoder::Guard g) { return reference_encoder::encode_stream(e, s, k, p, g); });
        ASSERT_EQ(a.packed_count, b.packed_count);
        ASSERT_TRUE(a.bytes == b.bytes) << "first difference at byte "
                                        << std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end())
                                                   .first -
                                               a.bytes.begin();
        EXPECT_EQ(a.original_count, b.original_count);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.unpackable, b.unpackable);
        EXPECT_EQ(a.progress, b.progress);
        if (!guarded) {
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
        for (bool guarded : {false, true}) {
            SCOPED_TRACE(what + (guarded ? ", guarded" : ", unguarded") + ", " + std::to_string(source.size()) +
                         " bytes");
            Guard guard = guarded ? Guard::on : Guard::off;
            Packed a = packed_by(threads, source, guard,
                                 [](auto& e, const ByteSource& s, const ByteSink& k, const CompressProgress& p,
                                    Guard g) { return encode_stream(e, s, k, p, g); });
            Packed b = packed_by(one, source, guard,
                                 [](auto& e, const ByteSource& s, const ByteSink& k, const CompressProgress& p,
                                    Guard g) { return encode_sequentially(e, s, k, p, g); });
            ASSERT_EQ(a.packed_count, b.packed_count);
            ASSERT_TRUE(a.bytes == b.bytes);
            EXPECT_EQ(a.original_count, b.original_count);
            EXPECT_EQ(a.crc, b.crc);
            EXPECT_EQ(a.unpackable, b.unpackable);
            EXPECT_EQ(a.progress, b.progress);
        }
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
    for (unsigned index = 0; totals.bytes < budget && !::testing::Test::HasFatalFailure(); ++index) {
        for (const InputClass& c : input_classes) {
            Bytes source = c.make(rng, size_for(rng, index, largest));
            compare_on(source, ours, theirs, std::string(c.name) + " #" + std::to_string(index));
            totals.bytes += source.size();
            ++totals.inputs;
        }
        Bytes mixed = mixture(rng, size_for(rng, index, largest));
        compare_on(mixed, ours, theirs, "mixture #" + std::to_string(index));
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
