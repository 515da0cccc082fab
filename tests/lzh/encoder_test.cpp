/*
 * Runs compress_stream over made-up sources and judges the packed bytes from both ends: the test
 * reader turns them back into blocks, symbols and data, and the program's decoder expands them
 * too. Sources go through compress_bytes, which restarts the packed file and resets the counts in
 * the shared codec_context, so one test can compress several times in a row. Guarded runs show
 * when a source is given up as unpackable; unguarded runs show the whole stream, however short the
 * source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lzh/crc16.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"
#include "support/encoder_support.h"

namespace {

using encoder_test::compress_bytes;
using encoder_test::Compressed;
using encoder_test::EncoderOutput;
namespace es = encoder_stream;

// The length comes from the string object, not from a terminator, so zero bytes inside a source
// survive the conversion.
Bytes text_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Words and numbers as in the messages and tables of a firmware image: repeats at many distances.
Bytes text_like(std::size_t size, unsigned seed)
{
    static const char* const words[] = {"option ", "ROM ",     "segment ", "checksum ", "PCI ",   "device ",
                                        "vendor ", "table ",   "0x40A0 ",  "boot ",     "block ", "video\r\n",
                                        "memory ", "address ", "the ",     "of ",       "and ",   "microcode "};
    std::mt19937 source(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = words[source() % std::size(words)];
        // The size test inside the word loop cuts the last word short, so the result has exactly
        // the requested length.
        for (const char* c = word; *c != '\0' && bytes.size() < size; ++c) {
            bytes.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    return bytes;
}

Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 source(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        // Takes the top 8 of the generator's 32 bits, which gives values from 0 to 255.
        b = static_cast<std::uint8_t>(source() >> 24);
    }
    return bytes;
}

// size is the number of source bytes the stream stands for, not the number of packed bytes.
es::Stream read_back(const Compressed& compressed, std::size_t size)
{
    return es::read_stream(compressed.packed, size);
}

// In expected, a match is its length and its distance minus one: match(3, 0) copies three bytes
// starting one byte back.
struct SymbolCase {
    const char* name;
    std::string source;
    std::vector<es::Symbol> expected;
};

// Distances can be checked by index: in "abcQabcRabc" the last "abc" starts at 8 and the newest
// earlier one at 4, a distance of 4 written as 3. Taking the oldest one at 0 would give 7 instead.
TEST_F(EncoderOutput, ParseTakesLongestMatchesMostRecentPositionsAndTheLazyRule)
{
    using es::literal;
    using es::match;
    const std::vector<SymbolCase> cases = {
        {"empty source: no symbol", "", {}},
        {"one byte", "a", {literal('a')}},
        {"three equal bytes are literals", "aaa", {literal('a'), literal('a'), literal('a')}},
        {"three bytes", "abc", {literal('a'), literal('b'), literal('c')}},
        {"four equal bytes: overlapping match", "aaaa", {literal('a'), match(3, 0)}},
        {"two-byte repeat stays literal",
         "abXab",
         {literal('a'), literal('b'), literal('X'), literal('a'), literal('b')}},
        // At "abcde" the 3-byte match is given up for the 4-byte one that starts one byte later.
        {"lazy: longer match one byte later",
         "abcXbcdeYabcde",
         {literal('a'), literal('b'), literal('c'), literal('X'), literal('b'), literal('c'), literal('d'),
          literal('e'), literal('Y'), literal('a'), match(4, 5)}},
        // Equal lengths: the earlier position keeps its match; the newest occurrence is taken.
        {"most recent of equal matches",
         "abcQabcRabc",
         {literal('a'), literal('b'), literal('c'), literal('Q'), match(3, 3), literal('R'), match(3, 3)}},
        {"match ends with the data",
         "abcdefgh-abcdef",
         {literal('a'), literal('b'), literal('c'), literal('d'), literal('e'), literal('f'), literal('g'),
          literal('h'), literal('-'), match(6, 8)}},
        // The cleared window behind the data matches the zeros; the length is cut to the data.
        {"match cut to the data",
         std::string("ab\0\0\0\0\0\0", 8),
         {literal('a'), literal('b'), literal(0), match(5, 0)}},
    };
    for (const SymbolCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes source = text_of(c.source);
        // Unguarded, because the block header alone outweighs sources this short and a guarded run
        // would cut the stream before its symbols.
        Compressed compressed = compress_bytes(*this, source, false);
        es::Stream stream = read_back(compressed, source.size());
        ASSERT_EQ(stream.error, "");
        EXPECT_EQ(es::all_symbols(stream), c.expected);
        EXPECT_EQ(stream.data, source);
        // compress_bytes has already taken the head start off the count, so this is the number of
        // bytes read from the source.
        EXPECT_EQ(compressed.original_count, source.size());
    }
}

TEST_F(EncoderOutput, EmptyOrTinySourceDoesNotPayAndIsMarkedUnpackable)
{
    for (const std::string& source : {std::string(), std::string("a"), std::string("abc")}) {
        SCOPED_TRACE(source.size());
        Compressed compressed = compress_bytes(*this, text_of(source), true);
        EXPECT_TRUE(compressed.unpackable);
        // For the empty source this means a count of 0: the guard leaves no room for even one
        // byte.
        EXPECT_LE(compressed.packed_count, source.size());
        EXPECT_EQ(compressed.packed.size(), compressed.packed_count);
    }
}

// The first byte has nothing to copy from and goes out as a literal; the rest copies from one byte
// back. The lengths add up to 1 + 39 * 256 + 15 = 10000.
TEST_F(EncoderOutput, LongRunIsOneLiteralThenFullLengthMatchesAtDistanceOne)
{
    Bytes source(10000, 0x5A);
    Compressed compressed = compress_bytes(*this, source, true);
    EXPECT_FALSE(compressed.unpackable);
    es::Stream stream = read_back(compressed, source.size());
    ASSERT_EQ(stream.error, "");
    std::vector<es::Symbol> expected = {es::literal(0x5A)};
    expected.insert(expected.end(), 39, es::match(256, 0));  // 9984 bytes
    expected.push_back(es::match(15, 0));                    // the rest, cut at the end of the data
    EXPECT_EQ(es::all_symbols(stream), expected);
    EXPECT_EQ(stream.data, source);
}

TEST_F(EncoderOutput, IncompressibleSourceStopsAtTheGuardAndNeverOutgrowsTheSource)
{
    Bytes source = random_bytes(30000, 3);
    Compressed compressed = compress_bytes(*this, source, true);
    EXPECT_TRUE(compressed.unpackable);
    // The comparison uses the bytes read up to the stop, not source.size(), because compression
    // may end before the whole source has been read.
    EXPECT_LE(compressed.packed_count, compressed.original_count);
    EXPECT_EQ(compressed.packed.size(), compressed.packed_count);
}

TEST_F(EncoderOutput, StreamExactlyAsLongAsTheSourceStaysCompressedOneByteLongerDoesNot)
{
    // Random bytes followed by a growing run of zeros: the stream loses at most one byte to the
    // source per zero added, so its length meets the source's length exactly somewhere.
    Bytes prefix = random_bytes(200, 9);
    std::size_t equal_at = 0;
    for (std::size_t zeros = 0; zeros < 400 && equal_at == 0; ++zeros) {
        Bytes source = prefix;
        source.resize(prefix.size() + zeros, 0);
        // The unguarded run gives the true stream length even where it is greater than the source,
        // which the search needs to find the meeting point.
        Compressed unguarded = compress_bytes(*this, source, false);
        if (unguarded.packed.size() == source.size()) {
            equal_at = zeros;
            // Dropping the last zero goes back one step in the search, where the stream was still
            // longer than its source. That puts the two sources on either side of the guard's
            // limit: equal length passes, one byte over does not.
            Compressed longer = compress_bytes(*this, Bytes(source.begin(), source.end() - 1), false);
            ASSERT_EQ(longer.packed.size(), source.size());  // one byte more than its source
            EXPECT_TRUE(compress_bytes(*this, Bytes(source.begin(), source.end() - 1), true).unpackable);
            Compressed guarded = compress_bytes(*this, source, true);
            EXPECT_FALSE(guarded.unpackable);
            // When the stream fits, the guard must not change a single byte of it.
            EXPECT_EQ(guarded.packed, unguarded.packed);
        }
    }
    // Without this check the test would pass without testing anything if the lengths never met
    // within 400 zeros.
    EXPECT_NE(equal_at, 0u);
}

// dots is size / 8192 rounded down: 16383 gives 1, 16384 gives 2 and 40000 gives 4.
struct SlideCase {
    std::size_t size;
    std::size_t dots;
};

TEST_F(EncoderOutput, WindowSlidesOncePer8192BytesWithADotEachAndMatchesReachAcrossTheSlide)
{
    const std::vector<SlideCase> cases = {{8191, 0},  {8192, 1},  {8448, 1},  {8449, 1},
                                          {16383, 1}, {16384, 2}, {16700, 2}, {40000, 4}};
    for (SlideCase c : cases) {
        SCOPED_TRACE(c.size);
        Bytes source = text_like(c.size, static_cast<unsigned>(c.size));
        // The console file keeps growing over the cases, so the text so far is remembered and cut
        // off afterwards. Reading it leaves the position at the end, where the next dots are
        // appended.
        std::string before = console_text();
        Compressed compressed = compress_bytes(*this, source, true, true);
        std::string printed = console_text().substr(before.size());
        EXPECT_EQ(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '.')), c.dots);
        // Anything other than a dot, such as the "17" marks of a folded code, would fail here.
        EXPECT_EQ(printed.find_first_not_of('.'), std::string::npos);
        es::Stream stream = read_back(compressed, source.size());
        ASSERT_EQ(stream.error, "");
        EXPECT_EQ(stream.data, source);
        EXPECT_EQ(compressed.crc, update_crc16(0, source.data(), source.size()));
    }
    std::string before = console_text();
    compress_bytes(*this, text_like(40000, 1), true, false);
    EXPECT_EQ(console_text(), before);  // no progress flag, no dots
}

TEST_F(EncoderOutput, EveryInputClassReadsBackAtWindowAndBlockBoundaries)
{
    struct Input {
        const char* name;
        Bytes bytes;
    };
    std::vector<Input> inputs;
    // The sizes sit around the longest match of 256 bytes, around 8192 + 256 = 8448, and at 2 *
    // 8192 + 256 = 16640.
    for (std::size_t size : {1u, 2u, 255u, 256u, 257u, 8447u, 8448u, 8449u, 16640u, 70000u}) {
        inputs.push_back({"text", text_like(size, 11)});
        inputs.push_back({"fill", Bytes(size, 0xFF)});
    }
    Bytes mixed = text_like(120000, 4);
    Bytes noise = random_bytes(20000, 8);
    // The noise replaces bytes 30000 to 49999, so the encoder goes from text to noise and back
    // within one stream.
    std::copy(noise.begin(), noise.end(), mixed.begin() + 30000);
    inputs.push_back({"text with a random stretch", mixed});
    Bytes periodic(50000);
    for (std::size_t i = 0; i < periodic.size(); ++i) {
        // Index 8190 gives 158 and index 8191 starts again at 0, so the inner cycle of 251 is
        // broken once per period.
        periodic[i] = static_cast<std::uint8_t>(i % 8191 % 251);  // repeats just inside the window
    }
    inputs.push_back({"period 8191", periodic});
    inputs.push_back({"random", random_bytes(30000, 2)});
    for (const Input& input : inputs) {
        SCOPED_TRACE(std::string(input.name) + " of " + std::to_string(input.bytes.size()));
        Compressed compressed = compress_bytes(*this, input.bytes, false);
        es::Stream stream = read_back(compressed, input.bytes.size());
        ASSERT_EQ(stream.error, "");
        EXPECT_TRUE(stream.data == input.bytes);
        EXPECT_TRUE(stream.padding_is_zero);
        // Rounding the bits up to whole bytes must give the packed size, so no spare byte follows
        // the last block.
        EXPECT_EQ((stream.bits_read + 7) / 8, compressed.packed.size());
        for (const es::Block& block : stream.blocks) {
            EXPECT_EQ(block.symbols.size(), block.count);
        }
    }
}

// compress_bytes resets the streams, counts, CRC and flag, but no dictionary. compress_stream has
// to clear that itself, even after a run that stopped early; leftover positions would change the
// matches and so the bytes.
TEST_F(EncoderOutput, LaterCompressionsOfARunStartFromAnEmptyDictionary)
{
    Bytes first = text_like(30000, 21);
    Bytes second = random_bytes(5000, 22);
    Bytes once = compress_bytes(*this, first, false).packed;
    compress_bytes(*this, second, false);
    compress_bytes(*this, second, true);  // stopped by the guard half way
    EXPECT_EQ(compress_bytes(*this, first, false).packed, once);
}

// The program's decoder reads what the encoder writes.
Bytes decode_with_program_decoder(const Bytes& packed, std::size_t size)
{
    Decoder decoder;
    Bytes out;
    start_decoder(decoder, span_source(packed), static_cast<std::uint32_t>(packed.size()));
    while (out.size() < size) {
        // The last request is trimmed to what is still missing, so out ends at exactly size bytes.
        std::span<const std::uint8_t> chunk = decode_next(decoder, std::min(window_size, size - out.size()));
        EXPECT_FALSE(chunk.empty());
        // The expectation above only records a failure; without the break an empty chunk would
        // keep the loop going forever.
        if (chunk.empty()) {
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    EXPECT_FALSE(ran_past_source(decoder));
    return out;
}

TEST_F(EncoderOutput, ProgramDecoderReadsTheEncoderOutput)
{
    // The short text parses as a, b, c, a 14-byte match at distance 3, and d: few enough symbols
    // for the stream to fit in 18 bytes even under the guard.
    for (const Bytes& source : {text_like(100000, 31), Bytes(20000, 0), text_of("abcabcabcabcabcabd")}) {
        SCOPED_TRACE(source.size());
        Compressed compressed = compress_bytes(*this, source, true);
        ASSERT_FALSE(compressed.unpackable);
        EXPECT_TRUE(decode_with_program_decoder(compressed.packed, source.size()) == source);
    }
}

}  // namespace
