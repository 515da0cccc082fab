#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "support/hand_made_stream.h"
#include "lzh/member_header.h"

namespace {

using hand_made::BitWriter;
using hand_made::Block;
using hand_made::Code;
using hand_made::Symbol;

// A decoder over bytes in memory; the source counts what the decoder takes from it.
struct DecoderInput : ::testing::Test {
    Decoder decoder;
    Bytes input;
    std::size_t bytes_taken = 0;

    // input_bytes are what the source holds; the decoder may take budget bytes of them.
    void provide(const Bytes& input_bytes, std::uint32_t budget)
    {
        input = input_bytes;
        bytes_taken = 0;
        ByteSource bytes = span_source(input);
        start_decoder(
            decoder,
            [this, bytes](std::span<std::uint8_t> buffer) {
                std::size_t got = bytes(buffer);
                bytes_taken += got;
                return got;
            },
            budget);
    }

    // Decodes size bytes in the chunks the expansion uses; false after a bad table.
    bool decode_into(const Bytes& stream, std::size_t size, Bytes& out)
    {
        provide(stream, static_cast<std::uint32_t>(stream.size()));
        return decode_provided(size, out);
    }

    // Decodes size bytes of what was provided.
    bool decode_provided(std::size_t size, Bytes& out)
    {
        while (out.size() < size) {
            std::span<const std::uint8_t> chunk = decode_next(decoder, std::min(size - out.size(), window_size));
            if (chunk.empty()) {
                return false;
            }
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return true;
    }

    Bytes decode(const Bytes& stream, std::size_t size)
    {
        Bytes out;
        EXPECT_TRUE(decode_into(stream, size, out));
        return out;
    }
};

Bytes stream_of(const std::vector<Block>& blocks)
{
    BitWriter w;
    for (const Block& block : blocks) {
        hand_made::put_block(w, block);
    }
    return w.bytes;
}

Bytes expansion_of(const std::vector<Block>& blocks)
{
    Bytes out;
    for (const Block& block : blocks) {
        hand_made::expand_symbols(block.symbols, out);
    }
    return out;
}

Block full_block(std::vector<Symbol> symbols)
{
    return Block{std::nullopt, hand_made::full_length_code(), hand_made::full_symbol_code(),
                 hand_made::full_distance_code(), std::move(symbols)};
}

std::vector<Symbol> literals(std::size_t count, unsigned seed)
{
    std::vector<Symbol> symbols;
    for (std::size_t i = 0; i < count; ++i) {
        symbols.push_back(Symbol{static_cast<unsigned>((i * 7 + seed + i / 256) & 0xFF), 0});
    }
    return symbols;
}

Symbol match(unsigned length, unsigned distance_minus_one)
{
    return Symbol{length + 253, distance_minus_one};
}

// Lengths 1, 2, ..., longest - 1 and twice longest on the given symbols: a complete code whose
// last codes are as long as longest.
std::vector<std::uint8_t> chain_lengths(std::size_t alphabet, const std::vector<unsigned>& symbols)
{
    std::vector<std::uint8_t> lengths(alphabet, 0);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        lengths[symbols[i]] = static_cast<std::uint8_t>(i + 1 < symbols.size() ? i + 1 : i);
    }
    return lengths;
}

struct StreamCase {
    const char* name;
    std::vector<Block> blocks;
};

std::vector<StreamCase> stream_cases()
{
    std::vector<StreamCase> cases;

    // Single-symbol codes of all three kinds: the symbols themselves take no bits.
    cases.push_back(
        {"OneSymbolCodes",
         {Block{std::nullopt, Code{{}, 0}, Code{{}, 'A'}, Code{{}, 0}, std::vector<Symbol>(5, Symbol{'A', 0})}}});

    // A length code of one symbol (10, all 256 literals 8 bits long): literals are the bytes.
    {
        std::vector<std::uint8_t> lengths(510, 0);
        std::fill_n(lengths.begin(), 256, 8);
        cases.push_back(
            {"OneSymbolLengthCode",
             {Block{std::nullopt, Code{{}, 10}, Code{lengths, std::nullopt}, Code{{}, 0}, literals(300, 3)}}});
    }

    // Distance-minus-one 0 and length 256 repeat the previous byte 256 times; a one-symbol
    // distance code (class 0) costs no bits.
    {
        std::vector<std::uint8_t> lengths(510, 0);
        lengths['x'] = 1;
        lengths[509] = 1;
        std::vector<std::uint8_t> length_code(19, 0);
        length_code[2] = 1;
        length_code[3] = 1;
        cases.push_back({"RunOf256",
                         {Block{std::nullopt,
                                Code{length_code, std::nullopt},
                                Code{lengths, std::nullopt},
                                Code{{}, 0},
                                {Symbol{'x', 0}, match(256, 0), match(256, 0)}}}});
    }

    // Every distance class, with the shortest and the longest distances of each.
    {
        std::vector<Symbol> symbols = literals(8192, 1);
        for (unsigned k = 1; k <= 13; ++k) {
            unsigned low = k == 1 ? 1 : 1u << (k - 1);
            unsigned high = (1u << k) - 1;
            symbols.push_back(match(3 + k, low));
            symbols.push_back(match(250, high));
        }
        symbols.push_back(match(3, 0));
        cases.push_back({"EveryDistanceClass", {full_block(symbols)}});
    }

    // A match that starts near the end of a chunk finishes in the next one; one that starts in
    // the next chunk reads the previous chunk through the window's wrap, up to 8192 back.
    {
        std::vector<Symbol> symbols = literals(8190, 5);
        symbols.push_back(match(10, 0));
        symbols.push_back(match(200, 100));
        symbols.push_back(match(256, 8191));
        symbols.push_back(match(256, 5000));
        symbols.push_back(match(7, 2));
        cases.push_back({"MatchesAcrossChunksAndWrap", {full_block(symbols)}});
    }

    // Codes of 16 bits for the symbol and length codes, and 13 bits for the distance code,
    // reached through the overflow trees of their lookups. The symbols sit so that every zero
    // run between them is 20 or longer (length symbol 2).
    {
        std::vector<unsigned> chain{'a', 256, 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                    'i', 'j', 'k', 'l', 'm', 300, 509, 'n'};
        std::vector<unsigned> length_chain{2, 18, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        std::vector<unsigned> distance_chain{0, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        std::vector<Symbol> symbols;
        for (unsigned c : chain) {
            symbols.push_back(Symbol{c, 0});
        }
        // Enough bytes behind for the longest distances, then one match of each class.
        for (int i = 0; i < 33; ++i) {
            symbols.push_back(match(256, 0));
        }
        for (unsigned k = 0; k <= 13; ++k) {
            symbols.push_back(match(3, (1u << k) - 1));
            symbols.push_back(Symbol{'n', 0});
        }
        cases.push_back({"SixteenBitCodes",
                         {Block{std::nullopt, Code{chain_lengths(19, length_chain), std::nullopt},
                                Code{chain_lengths(510, chain), std::nullopt},
                                Code{chain_lengths(14, distance_chain), std::nullopt}, symbols}}});
    }

    // Two blocks: the codes change at the block boundary.
    cases.push_back({"TwoBlocks",
                     {full_block(literals(1000, 9)), Block{std::nullopt, Code{{}, 0}, Code{{}, 'Q'}, Code{{}, 0},
                                                           std::vector<Symbol>(70, Symbol{'Q', 0})}}});
    return cases;
}

TEST_F(DecoderInput, HandMadeStreamsDecodeToTheirSymbols)
{
    for (const StreamCase& c : stream_cases()) {
        SCOPED_TRACE(c.name);
        Bytes expected = expansion_of(c.blocks);
        Bytes got = decode(stream_of(c.blocks), expected.size());
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(ran_past_source(decoder));
    }
}

TEST_F(DecoderInput, BlockCountZeroStandsFor65536Symbols)
{
    Block first{0u, Code{{}, 0}, Code{{}, 'A'}, Code{{}, 0}, {}};
    Block second{1u, Code{{}, 0}, Code{{}, 'B'}, Code{{}, 0}, {}};
    Bytes got = decode(stream_of({first, second}), 65537);
    Bytes expected(65536, 'A');
    expected.push_back('B');
    EXPECT_EQ(got, expected);
}

TEST_F(DecoderInput, ShortFinalChunkIgnoresTheRestOfTheStream)
{
    Block block = full_block(literals(5000, 2));
    Bytes expected = expansion_of({block});
    expected.resize(4321);
    EXPECT_EQ(decode(stream_of({block}), 4321), expected);
}

// One block of single-symbol codes: a 52-bit header in 7 bytes, its symbols take no bits.
Block one_symbol_block(unsigned symbol, unsigned count)
{
    return Block{count, Code{{}, 0}, Code{{}, symbol}, Code{{}, 0}, {}};
}

TEST_F(DecoderInput, RanPastSourceTellsTheLastBitOfTheSourceFromTheFirstBeyondIt)
{
    Bytes stream = stream_of({one_symbol_block('A', 5)});
    ASSERT_EQ(stream.size(), 7u);
    provide(stream, 7);
    Bytes out;
    ASSERT_TRUE(decode_provided(5, out));
    EXPECT_EQ(out, Bytes(5, 'A'));
    EXPECT_FALSE(ran_past_source(decoder));  // 52 of the 56 bits
    // A sixth byte needs the next block's count, past the source: zero bits, a block of 65536
    // zeros.
    ASSERT_TRUE(decode_provided(6, out));
    EXPECT_EQ(out.back(), 0);
    EXPECT_TRUE(ran_past_source(decoder));
}

TEST_F(DecoderInput, ReaderStopsAtTheBudgetAndGivesZeroBitsAfterIt)
{
    Bytes stream = stream_of({one_symbol_block('A', 5)});
    Bytes with_more = stream;
    with_more.insert(with_more.end(), 64, 0xFF);
    provide(with_more, static_cast<std::uint32_t>(stream.size()));
    Bytes out;
    ASSERT_TRUE(decode_provided(9005, out));
    Bytes expected(5, 'A');
    expected.resize(9005, 0);
    EXPECT_EQ(out, expected);
    // Never more of the source than the budget.
    EXPECT_EQ(bytes_taken, stream.size());
    EXPECT_TRUE(ran_past_source(decoder));
}

TEST_F(DecoderInput, BytesMissingFromAShortSourceReadAsFF)
{
    Bytes stream = stream_of({full_block(literals(3000, 4))});
    for (std::size_t kept : {stream.size() - 1, stream.size() - 200}) {
        SCOPED_TRACE(kept);
        Bytes padded(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept));
        padded.resize(stream.size(), 0xFF);
        Bytes expected;
        bool expected_ok = decode_into(padded, 3000, expected);
        EXPECT_FALSE(ran_past_source(decoder));

        provide(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(kept)),
                static_cast<std::uint32_t>(stream.size()));
        Bytes out;
        EXPECT_EQ(decode_provided(3000, out), expected_ok);
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(ran_past_source(decoder));
    }
}

TEST_F(DecoderInput, BuildDecodeTableResolvesLongCodesThroughTrees)
{
    // Lengths 1, 2, ..., 15, 16, 16 on 17 symbols of a 19-symbol alphabet.
    std::vector<std::uint8_t> lengths(19, 0);
    for (unsigned i = 0; i < 17; ++i) {
        lengths[i] = static_cast<std::uint8_t>(i < 16 ? i + 1 : 16);
    }
    std::vector<std::uint32_t> entries(256, 0xFFFF);
    DecoderTables& t = *decoder.tables;
    ASSERT_TRUE(build_decode_table(t, 19, lengths.data(), 8, entries.data()));
    // Codes 0, 10, 110, ...: the first 128 entries are symbol 0 of length 1, the last one a tree
    // root (length 0).
    EXPECT_EQ(entries[0], (0u << 16) | 1);
    EXPECT_EQ(entries[127], (0u << 16) | 1);
    EXPECT_EQ(entries[0xFE], (7u << 16) | 8);
    unsigned root = entries[0xFF] >> 16;
    EXPECT_EQ(entries[0xFF] & 0xFFFF, 0u);
    ASSERT_GE(root, 19u);
    ASSERT_LT(root, tree_node_count);
    // 1111 1111 1111 1111 is the second 16-bit code (symbol 16), 1111 1111 1111 1110 the first.
    unsigned node = root;
    for (int i = 0; i < 7; ++i) {
        node = t.tree_right[node];
        ASSERT_GE(node, 19u);
    }
    EXPECT_EQ(t.tree_right[node], 16u);
    EXPECT_EQ(t.tree_left[node], 15u);

    // One length less is no complete code.
    lengths[16] = 0;
    EXPECT_FALSE(build_decode_table(t, 19, lengths.data(), 8, entries.data()));
}

// Streams whose block header is malformed are bad tables: the decoder stops, and the member's
// expansion fails with "Bad table".
struct BadStream {
    const char* name;
    Bytes stream;
};

Bytes raw_bits(const std::vector<std::pair<unsigned, std::uint32_t>>& fields)
{
    BitWriter w;
    for (auto [n, value] : fields) {
        w.put(n, value);
    }
    // Padding so that the reader's zero bits are not what makes the case fail.
    w.put(16, 0xFFFF);
    return w.bytes;
}

std::vector<BadStream> bad_streams()
{
    std::vector<BadStream> cases;
    cases.push_back({"LengthCodeCountAbove19", raw_bits({{16, 1}, {5, 20}})});
    cases.push_back({"LengthCodeOnlySymbolOutside", raw_bits({{16, 1}, {5, 0}, {5, 19}})});
    cases.push_back({"SymbolCountAbove510", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 511}})});
    cases.push_back({"SymbolOnlySymbolOutside", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 0}, {9, 510}})});
    cases.push_back({"DistanceCountAbove14", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 15}})});
    cases.push_back(
        {"DistanceOnlySymbolOutside", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 0}, {4, 14}})});
    // A length of 17 in unary: 111, ten one bits, a zero bit.
    cases.push_back({"LengthAbove16", raw_bits({{16, 1}, {5, 1}, {3, 7}, {10, 0x3FF}, {1, 0}})});
    // A length of 20 and more (the unary tail never ends inside 16).
    cases.push_back({"EndlessUnaryLength", raw_bits({{16, 1}, {5, 1}, {16, 0xFFFF}, {16, 0xFFFF}})});
    // Length code of one symbol 2 (long zero runs): 500 zeros after 20 zeros run past 510.
    cases.push_back({"ZeroRunPastTheArray", raw_bits({{16, 1}, {5, 0}, {5, 2}, {9, 30}, {9, 0}, {9, 500}})});
    // Length code with lengths 1, 2 only: not complete.
    cases.push_back({"IncompleteLengthCode", raw_bits({{16, 1}, {5, 2}, {3, 1}, {3, 2}})});
    // Four codes of length 1 sum to 2^17, which wraps to 0 in 16 bits: over-full.
    cases.push_back({"FourCodesOfLengthOne", raw_bits({{16, 1}, {5, 4}, {3, 1}, {3, 1}, {3, 1}, {2, 0}, {3, 1}})});
    // Every length zero in a counted code.
    cases.push_back(
        {"CountedCodeWithoutLengths", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 0}, {9, 65}, {4, 2}, {3, 0}, {3, 0}})});
    // Symbol code lengths 1 and 1 and 1 through a one-symbol length code 3.
    cases.push_back({"OverFullSymbolCode", raw_bits({{16, 1}, {5, 0}, {5, 3}, {9, 3}})});
    return cases;
}

TEST_F(DecoderInput, MalformedBlockHeadersAreBadTables)
{
    for (const BadStream& c : bad_streams()) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_FALSE(decode_into(c.stream, 100, out));
        EXPECT_TRUE(decoder.failed);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(decode_next(decoder, 100).empty()) << "a failed decoder stays failed";

        MemberSpec fields;
        fields.method = "-lh5-";
        fields.data = c.stream;
        fields.original_size = 100;
        ExpandedMember expanded = expand_from_member(make_member(fields));
        EXPECT_EQ(expanded.outcome, ExpansionEnd::expanded);
        EXPECT_EQ(expanded.failure.code, CodecError::bad_table);
        EXPECT_EQ(expanded.failure.message, "Bad table");
        EXPECT_TRUE(expanded.data.empty());
    }
}

}  // namespace
