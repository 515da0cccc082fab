// The codec as other code uses it: members made from bytes and read back over the corpus, and
// encoders and decoders that run at the same time without touching each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "lzh/dictionary.h"
#include "lzh/member_test_support.h"
#include "support/fixtures.h"

namespace {

using member_test::member_fields;
using member_test::member_of;

TEST(Codec, EveryCorpusSourceRoundTripsThroughAMemberWithItsCrc)
{
    for (const member_test::Source& source : member_test::peer_corpus()) {
        for (bool store_only : {false, true}) {
            SCOPED_TRACE(source.name + (store_only ? " stored" : ""));
            CompressedMember member = member_of(source.bytes, source.name, store_only);
            ASSERT_FALSE(failed(member.failure));
            EXPECT_EQ(member.header.original_size, source.bytes.size());
            EXPECT_EQ(member.header.data_crc, member_test::crc_of(source.bytes));
            EXPECT_EQ(member.stored, member_fields(member.bytes).method == "-lh0-");
            EXPECT_TRUE(member.stored || !store_only);
            ExpandedMember expanded = expand_from_member(member.bytes);
            EXPECT_EQ(expanded.outcome, ExpandOutcome::expanded);
            EXPECT_FALSE(failed(expanded.failure));
            EXPECT_FALSE(expanded.ran_past_packed_data);
            EXPECT_EQ(expanded.computed_crc, member.header.data_crc);
            EXPECT_EQ(expanded.header.name, source.name);
            EXPECT_TRUE(expanded.data == source.bytes);
        }
    }
}

Bytes encoded_alone(const Bytes& source)
{
    Encoder encoder;
    Bytes packed;
    ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    encode_stream(encoder, span_source(source), sink, {}, Guard::off);
    return packed;
}

// Encoder A is suspended in the middle of its stream (its trie, blocks and bit writer all
// half way) each time it reads its source; encoder B compresses a whole other source then.
TEST(Codec, AnEncoderSuspendedMidStreamIsUntouchedByAnotherEncoder)
{
    Bytes first = member_test::rom_like_bytes(60000);
    Bytes second = member_test::text_bytes(30000);
    Bytes first_alone = encoded_alone(first);
    Bytes second_alone = encoded_alone(second);

    Encoder a;
    Encoder b;
    Bytes a_packed;
    std::vector<Bytes> b_streams;
    ByteSource a_bytes = span_source(first);
    ByteSource a_source = [&](std::span<std::uint8_t> buffer) {
        Bytes packed;
        ByteSink b_sink = [&](std::span<const std::uint8_t> bytes) {
            packed.insert(packed.end(), bytes.begin(), bytes.end());
            return true;
        };
        encode_stream(b, span_source(second), b_sink, {}, Guard::off);
        b_streams.push_back(packed);
        return a_bytes(buffer);
    };
    ByteSink a_sink = [&](std::span<const std::uint8_t> bytes) {
        a_packed.insert(a_packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    encode_stream(a, a_source, a_sink, {}, Guard::off);

    EXPECT_TRUE(a_packed == first_alone);
    ASSERT_GE(b_streams.size(), 7u);  // the first fill and a refill per 8192 bytes
    for (const Bytes& stream : b_streams) {
        EXPECT_TRUE(stream == second_alone);
    }
}

// Two decoders over two streams, chunk by chunk in turn.
TEST(Codec, TwoDecodersTakingTurnsGiveWhatEachGivesAlone)
{
    Bytes first = member_test::rom_like_bytes(70000);
    Bytes second = member_test::machine_code(50000);
    Bytes packed_first = encoded_alone(first);
    Bytes packed_second = encoded_alone(second);
    Decoder a;
    Decoder b;
    start_decoder(a, span_source(packed_first), static_cast<std::uint32_t>(packed_first.size()));
    start_decoder(b, span_source(packed_second), static_cast<std::uint32_t>(packed_second.size()));
    std::vector<std::uint8_t> window_a(window_size);
    std::vector<std::uint8_t> window_b(window_size);
    Bytes out_a;
    Bytes out_b;
    while (out_a.size() < first.size() || out_b.size() < second.size()) {
        if (out_a.size() < first.size()) {
            std::size_t n = std::min(window_size, first.size() - out_a.size());
            ASSERT_TRUE(decode_chunk(a, n, window_a.data()));
            out_a.insert(out_a.end(), window_a.begin(), window_a.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (out_b.size() < second.size()) {
            std::size_t n = std::min(window_size, second.size() - out_b.size());
            ASSERT_TRUE(decode_chunk(b, n, window_b.data()));
            out_b.insert(out_b.end(), window_b.begin(), window_b.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    EXPECT_TRUE(out_a == first);
    EXPECT_TRUE(out_b == second);
}

// Members made and read on several threads at once give the bytes of one thread alone.
TEST(Codec, MembersMadeAndReadOnSeveralThreadsAtOnceAreTheSame)
{
    std::vector<Bytes> sources = {member_test::rom_like_bytes(40000), member_test::text_bytes(40000),
                                  member_test::fibonacci_bytes(), member_test::random_bytes(20000, 5)};
    std::vector<Bytes> alone;
    for (const Bytes& source : sources) {
        alone.push_back(member_of(source).bytes);
    }
    std::vector<Bytes> made(sources.size());
    std::vector<Bytes> read(sources.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        threads.emplace_back([&, i] {
            made[i] = member_of(sources[i]).bytes;
            read[i] = expand_from_member(alone[i]).data;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_TRUE(made[i] == alone[i]) << i;
        EXPECT_TRUE(read[i] == sources[i]) << i;
    }
}

}  // namespace
