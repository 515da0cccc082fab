#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "lzh/huffman_blocks.h"
#include "support/encoder_support.h"

namespace {

using encoder_test::EncoderOutput;
namespace es = encoder_stream;

struct BitField {
    unsigned width;
    std::uint64_t value;
};

struct PackingCase {
    const char* name;
    std::vector<BitField> fields;
    Bytes expected;  // after padding with write_bits(7, 0), as the last block does
};

TEST_F(EncoderOutput, BitsFillEachByteFromTheTopAndThePaddingOnlyCompletesAPartByte)
{
    const std::vector<PackingCase> cases = {
        {"three bits padded", {{3, 5}}, {0xA0}},
        {"whole byte, nothing added", {{8, 0xAB}}, {0xAB}},
        {"sixteen bits at a boundary", {{16, 0x1234}}, {0x12, 0x34}},
        {"sixteen bits across three bytes", {{5, 0x1F}, {16, 0xFFFF}, {3, 0}}, {0xFF, 0xFF, 0xF8}},
        {"zero bits write nothing", {{0, 0}, {1, 1}, {15, 0x4001}}, {0xC0, 0x01}},
        {"nibble then twelve", {{4, 0x9}, {12, 0xABC}}, {0x9A, 0xBC}},
        {"seven then nine", {{7, 0x55}, {9, 0x1FF}}, {0xAB, 0xFF}},
        {"one bit short of two bytes", {{15, 0x7FFF}}, {0xFF, 0xFE}},
        {"a match's whole field of 44 bits after three",
         {{3, 5}, {44, 0xFEDCBA98765}},
         {0xBF, 0xDB, 0x97, 0x53, 0x0E, 0xCA}},
    };
    for (const PackingCase& c : cases) {
        SCOPED_TRACE(c.name);
        restart_output();
        PackedWriter& w = blocks().writer;
        w.packed_count = 0;
        start_bit_writer(w);
        for (BitField field : c.fields) {
            write_bits(w, field.width, field.value);
        }
        write_bits(w, 7, 0);
        EXPECT_EQ(packed(), c.expected);
        EXPECT_EQ(w.packed_count, c.expected.size());
        EXPECT_FALSE(w.unpackable);
    }
}

TEST_F(EncoderOutput, GuardWritesAsManyBytesAsTheSourceHasSoFarAndNotOneMore)
{
    PackedWriter& w = blocks().writer;
    w.guarded = true;
    w.source_count = 3;
    start_bit_writer(w);
    write_bits(w, 16, 0x0102);
    write_bits(w, 8, 0x03);
    EXPECT_FALSE(w.unpackable);  // exactly as long as the source
    write_bits(w, 1, 1);
    EXPECT_FALSE(w.unpackable);  // the fourth byte is not complete yet
    write_bits(w, 7, 0);
    EXPECT_TRUE(w.unpackable);
    EXPECT_EQ(w.packed_count, 3u);
    EXPECT_EQ(packed(), (Bytes{0x01, 0x02, 0x03}));
}

// The bytes as a writer of one bit at a time would make them.
Bytes packed_bit_by_bit(const std::vector<BitField>& fields)
{
    Bytes bytes;
    unsigned used = 0;
    for (BitField field : fields) {
        for (unsigned b = field.width; b-- > 0;) {
            if (used % 8 == 0) {
                bytes.push_back(0);
            }
            bytes.back() = static_cast<std::uint8_t>(bytes.back() | ((field.value >> b) & 1) << (7 - used % 8));
            ++used;
        }
    }
    return bytes;
}

TEST_F(EncoderOutput, ManyFieldsOfEveryWidthReachTheSinkInOrderAcrossTheHeldBackBuffer)
{
    std::vector<BitField> fields;
    std::mt19937_64 rng(7);
    for (unsigned i = 0; i < 4000; ++i) {
        unsigned width = static_cast<unsigned>(rng() % 57);
        fields.push_back(BitField{width, width == 0 ? 0 : rng() >> (64 - width)});
    }
    PackedWriter& w = blocks().writer;
    start_bit_writer(w);
    for (BitField field : fields) {
        write_bits(w, field.width, field.value);
    }
    write_bits(w, 7, 0);
    Bytes expected = packed_bit_by_bit(fields);
    ASSERT_GT(expected.size(), 2 * pending_capacity);
    EXPECT_EQ(packed(), expected);
    EXPECT_EQ(w.packed_count, expected.size());
}

TEST_F(EncoderOutput, GuardCutsAFieldOfSeveralBytesAtTheLastByteTheSourceCovers)
{
    PackedWriter& w = blocks().writer;
    w.guarded = true;
    w.source_count = 2;
    start_bit_writer(w);
    write_bits(w, 3, 5);
    write_bits(w, 40, 0xA5C3E1F00F);  // completes five bytes: B4 B8 7C 3E 01
    EXPECT_TRUE(w.unpackable);
    EXPECT_EQ(w.packed_count, 2u);
    EXPECT_EQ(packed(), (Bytes{0xB4, 0xB8}));
}

TEST_F(EncoderOutput, GuardComparesWithTheSourceBytesReadSoFar)
{
    PackedWriter& w = blocks().writer;
    w.guarded = true;
    w.source_count = 1;
    start_bit_writer(w);
    write_bits(w, 8, 0xAA);
    w.source_count = 2;  // the dictionary has read one more byte
    write_bits(w, 8, 0xBB);
    EXPECT_FALSE(w.unpackable);
    write_bits(w, 8, 0xCC);
    EXPECT_TRUE(w.unpackable);
    EXPECT_EQ(packed(), (Bytes{0xAA, 0xBB}));
}

struct HuffmanArrays {
    std::vector<std::uint16_t> freq;
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
    explicit HuffmanArrays(unsigned alphabet) : freq(2 * alphabet - 1), lengths(alphabet), codes(alphabet) {}
};

TEST_F(EncoderOutput, HuffmanCodesAreCanonicalShorterCodesFirstThenSymbolOrder)
{
    HuffmanArrays a(14);
    a.freq[0] = 5;  // depth 1
    a.freq[1] = 1;  // depth 3
    a.freq[2] = 1;  // depth 3
    a.freq[3] = 3;  // depth 2
    unsigned root = build_huffman(encoder.blocks.huffman, 14, a.freq, a.lengths, a.codes, &progress);
    EXPECT_GE(root, 14u);
    EXPECT_EQ(a.freq[root], 10u);
    EXPECT_EQ(std::vector<unsigned>(a.lengths.begin(), a.lengths.begin() + 5), (std::vector<unsigned>{1, 3, 3, 2, 0}));
    EXPECT_EQ(a.codes[0], 0b0u);
    EXPECT_EQ(a.codes[3], 0b10u);
    EXPECT_EQ(a.codes[1], 0b110u);
    EXPECT_EQ(a.codes[2], 0b111u);
    EXPECT_EQ(console_text(), "");
}

TEST_F(EncoderOutput, OneSymbolOrNoneGivesNoCodeBits)
{
    HuffmanArrays a(19);
    a.freq[7] = 42;
    a.lengths.assign(19, 9);
    EXPECT_EQ(build_huffman(encoder.blocks.huffman, 19, a.freq, a.lengths, a.codes, &progress), 7u);
    EXPECT_EQ(a.codes[7], 0u);
    EXPECT_TRUE(std::all_of(a.lengths.begin(), a.lengths.end(), [](std::uint8_t l) { return l == 0; }));

    HuffmanArrays none(19);
    EXPECT_EQ(build_huffman(encoder.blocks.huffman, 19, none.freq, none.lengths, none.codes, &progress), 0u);
    EXPECT_EQ(none.freq[0], 0u);
}

TEST_F(EncoderOutput, TreeDeeperThanSixteenIsFoldedWithSeventeenMarksAlongLeafOrder)
{
    // Fibonacci frequencies make a chain: the two rarest symbols at depth 19, symbol k at depth
    // 20 - k. Depths 16 and more count as 16, a Kraft excess of 3 units: three "17" marks.
    HuffmanArrays a(510);
    std::uint16_t previous = 1;
    std::uint16_t current = 1;
    for (unsigned s = 0; s < 20; ++s) {
        a.freq[s] = previous;
        auto next = static_cast<std::uint16_t>(previous + current);
        previous = current;
        current = next;
    }
    unsigned root = build_huffman(encoder.blocks.huffman, 510, a.freq, a.lengths, a.codes, &progress);
    EXPECT_GE(root, 510u);
    EXPECT_EQ(console_text(), "171717");
    // The leaves leave the heap rarest first; the folded counts (six of 16, one of 15, none of
    // 14, one each of 13 .. 1) are handed out in that order, so symbol 6, at depth 14 in the
    // tree, gets a 15-bit code.
    const std::vector<unsigned> expected = {16, 16, 16, 16, 16, 16, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<unsigned>(a.lengths.begin(), a.lengths.begin() + 20), expected);
    std::vector<unsigned> lengths(a.lengths.begin(), a.lengths.end());
    EXPECT_TRUE(es::is_complete_code(lengths));
    // Canonical codes of a complete code: the longest code of the longest length is all ones.
    EXPECT_EQ(a.codes[5], 0xFFFFu);
    EXPECT_EQ(a.codes[19], 0u);

    // In a block (which holds fewer symbols): the first 19 of these frequencies leave a chain 18
    // deep, an excess of 2 units. The stream carries the folded lengths and reads back.
    std::vector<es::Symbol> symbols;
    for (unsigned s = 0; s < 19; ++s) {
        symbols.insert(symbols.end(), a.freq[s], es::literal(static_cast<unsigned char>(s)));
    }
    std::mt19937 shuffle_source(1);
    std::shuffle(symbols.begin(), symbols.end(), shuffle_source);
    ASSERT_TRUE(start_blocks(blocks()));
    for (const es::Symbol& s : symbols) {
        buffer_symbol(blocks(), s.symbol, s.distance);
    }
    finish_blocks(blocks());
    EXPECT_EQ(console_text(),
              "171717"
              "1717");
    es::Stream stream = es::read_stream(packed(), symbols.size());
    ASSERT_EQ(stream.error, "");
    ASSERT_EQ(stream.blocks.size(), 1u);
    const std::vector<unsigned> expected_in_block = {16, 16, 16, 16, 15, 15, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<unsigned>(stream.blocks[0].symbol_code.lengths.begin(),
                                    stream.blocks[0].symbol_code.lengths.begin() + 19),
              expected_in_block);
    EXPECT_EQ(stream.blocks[0].symbols, symbols);
}

TEST_F(EncoderOutput, BlockOfOneRepeatedLiteralSendsOnlyTheSymbolAndTakesNoBitsPerSymbol)
{
    ASSERT_TRUE(start_blocks(blocks()));
    for (int i = 0; i < 100; ++i) {
        buffer_symbol(blocks(), 'A', 0);
    }
    finish_blocks(blocks());
    // count 100, length code 5+5 zero bits, symbol code 9 zero bits and the 9-bit 'A', distance
    // code 4 zero bits and the 4-bit 0; 52 bits padded to 7 bytes.
    EXPECT_EQ(packed(), (Bytes{0x00, 0x64, 0x00, 0x00, 0x04, 0x10, 0x00}));
}

TEST_F(EncoderOutput, LastByteIsPaddedWithZerosOnlyWhenTheStreamEndsInsideIt)
{
    // Matches of 3 bytes at distance-minus-one 3: one symbol (256) and one distance class (2),
    // each match costing only its 1 extra distance bit after the 52 header bits.
    const std::vector<std::pair<int, Bytes>> cases = {
        {4, {0x00, 0x04, 0x00, 0x00, 0x10, 0x00, 0x2F}},
        {5, {0x00, 0x05, 0x00, 0x00, 0x10, 0x00, 0x2F, 0x80}},
    };
    for (const auto& [matches, expected] : cases) {
        SCOPED_TRACE(matches);
        restart_output();
        ASSERT_TRUE(start_blocks(blocks()));
        for (int i = 0; i < matches; ++i) {
            buffer_symbol(blocks(), 256, 3);
        }
        finish_blocks(blocks());
        EXPECT_EQ(packed(), expected);
    }
}

TEST_F(EncoderOutput, BlockOfLiteralsOnlySendsTheDistanceCodeAsSingleSymbolZero)
{
    std::vector<es::Symbol> symbols;
    for (unsigned i = 0; i < 300; ++i) {
        symbols.push_back(es::literal(static_cast<unsigned char>("literal text"[i % 12])));
    }
    ASSERT_TRUE(start_blocks(blocks()));
    for (const es::Symbol& s : symbols) {
        buffer_symbol(blocks(), s.symbol, s.distance);
    }
    finish_blocks(blocks());
    Bytes bytes = packed();
    es::Stream stream = es::read_stream(bytes, symbols.size());
    ASSERT_EQ(stream.error, "");
    ASSERT_EQ(stream.blocks.size(), 1u);
    EXPECT_TRUE(stream.blocks[0].distance_code.single);
    EXPECT_EQ(stream.blocks[0].distance_code.single_symbol, 0u);
    EXPECT_EQ(stream.blocks[0].symbols, symbols);
    EXPECT_TRUE(stream.padding_is_zero);
    EXPECT_EQ((stream.bits_read + 7) / 8, bytes.size());
}

// Symbols whose frequencies fall off geometrically (code lengths from a few bits up to 16, many
// symbols sharing the long lengths so that the length code itself gets codes above 6 bits), with
// gaps in the alphabet that give zero runs of every kind that is sent differently.
std::vector<es::Symbol> skewed_symbols()
{
    auto skipped = [](unsigned s) {
        return s == 2 || (s >= 5 && s <= 6) || (s >= 10 && s <= 12) || (s >= 20 && s <= 37) || (s >= 40 && s <= 58) ||
               (s >= 70 && s <= 89);
    };
    std::vector<es::Symbol> symbols;
    double weight = 900;
    unsigned distance = 1;
    for (unsigned s = 0; s < 300; ++s, weight *= 0.965) {
        if (skipped(s)) {
            continue;
        }
        auto count = static_cast<unsigned>(weight) + 1;
        for (unsigned k = 0; k < count; ++k) {
            distance = (distance * 37 + 11) % 8192;
            symbols.push_back(es::Symbol{s, s >= 256 ? distance >> (s % 13) : 0});
        }
    }
    std::mt19937 shuffle_source(5);
    std::shuffle(symbols.begin(), symbols.end(), shuffle_source);
    return symbols;
}

TEST_F(EncoderOutput, BlocksCarryEveryKindOfLengthRunAndLongCodesThatReadBackExactly)
{
    std::vector<es::Symbol> symbols = skewed_symbols();
    std::size_t expanded = 0;
    ASSERT_TRUE(start_blocks(blocks()));
    for (const es::Symbol& s : symbols) {
        buffer_symbol(blocks(), s.symbol, s.distance);
        expanded += s.symbol < 256 ? 1 : s.symbol - 253;
    }
    finish_blocks(blocks());
    es::Stream stream = es::read_stream(packed(), expanded, es::Matches::not_copied);  // arbitrary distances
    ASSERT_EQ(stream.error, "");
    ASSERT_FALSE(stream.blocks.empty());
    const std::vector<unsigned>& lengths = stream.blocks[0].symbol_code.lengths;
    std::vector<unsigned> zero_runs;
    for (std::size_t i = 0, run = 0; i < lengths.size(); ++i) {
        run = lengths[i] == 0 ? run + 1 : 0;
        if (run != 0 && i + 1 < lengths.size() && lengths[i + 1] != 0) {
            zero_runs.push_back(static_cast<unsigned>(run));
        }
    }
    for (unsigned run : {1u, 2u, 3u, 18u, 19u, 20u}) {
        EXPECT_NE(std::find(zero_runs.begin(), zero_runs.end(), run), zero_runs.end()) << run;
    }
    const std::vector<unsigned>& length_code = stream.blocks[0].length_code.lengths;
    EXPECT_GT(*std::max_element(length_code.begin(), length_code.end()), 6u);
    EXPECT_GE(*std::max_element(lengths.begin(), lengths.end()), 13u);
    std::vector<es::Symbol> read_back = es::all_symbols(stream);
    EXPECT_EQ(read_back, symbols);
}

TEST_F(EncoderOutput, FullBlockBufferIsWrittenBeforeTheSymbolThatStartsANewGroup)
{
    // Literal groups take 9 bytes; a group starts while 24 bytes are free: 1818 groups of eight.
    std::vector<es::Symbol> symbols;
    for (unsigned i = 0; i < 20000; ++i) {
        symbols.push_back(es::literal(static_cast<unsigned char>((i * 7) ^ (i >> 3))));
    }
    ASSERT_TRUE(start_blocks(blocks()));
    for (const es::Symbol& s : symbols) {
        buffer_symbol(blocks(), s.symbol, s.distance);
    }
    finish_blocks(blocks());
    es::Stream stream = es::read_stream(packed(), symbols.size());
    ASSERT_EQ(stream.error, "");
    ASSERT_EQ(stream.blocks.size(), 2u);
    EXPECT_EQ(stream.blocks[0].count, 14544u);
    EXPECT_EQ(stream.blocks[1].count, 20000u - 14544u);
    EXPECT_EQ(es::all_symbols(stream), symbols);
}

TEST(BlockBufferSize, ShrinksByTenthsDownTo4096)
{
    std::vector<std::size_t> sizes;
    for (std::size_t size = first_block_buffer_size; size != 0; size = next_block_buffer_size(size)) {
        sizes.push_back(size);
    }
    ASSERT_EQ(sizes.size(), 14u);
    EXPECT_EQ(sizes[1], 14742u);
    EXPECT_EQ(sizes[2], 13266u);
    EXPECT_EQ(sizes[12], 4590u);
    EXPECT_EQ(sizes[13], 4131u);  // the next, 3717, is too small
}

}  // namespace
