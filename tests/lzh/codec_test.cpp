// The codec as other code uses it: members made from bytes and read back over the corpus, and
// encoders and decoders that run at the same time without touching each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lzh/codec.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"
#include "lzh/parallel_encoder.h"
#include "support/hand_made_stream.h"
#include "support/member_test_support.h"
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
            EXPECT_EQ(expanded.outcome, ExpansionEnd::expanded);
            EXPECT_FALSE(failed(expanded.failure));
            EXPECT_FALSE(expanded.ran_past_packed_data);
            EXPECT_EQ(expanded.computed_crc, member.header.data_crc);
            EXPECT_EQ(expanded.header.name, source.name);
            EXPECT_TRUE(expanded.data == source.bytes);
        }
    }
}

ByteSink appending_to(Bytes& bytes)
{
    return [&bytes](std::span<const std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return true;
    };
}

Bytes encoded_alone(const Bytes& source)
{
    Encoder encoder;
    Bytes packed;
    encode_stream(encoder, span_source(source), appending_to(packed), {}, Guard::off);
    return packed;
}

// Encoder A is suspended in the middle of its stream (its trie, blocks and bit writer all
// half way) each time it reads its source; encoder B compresses a whole other source then.
// The bounded expansions: a cap refuses a member that claims more before expanding anything,
// and lets one within it through whole; a prefix expands the bytes asked for and no more, with
// their CRC, and meets a failure only where it lies within them.
TEST(Codec, BoundedExpansionsStopAtTheirLimit)
{
    constexpr unsigned blocks = 2;
    const std::uint64_t claimed = 1 + blocks * hand_made::zero_bomb_block_bytes;
    MemberSpec fields;
    fields.method = "-lh5-";
    fields.data = hand_made::zero_bomb_stream(blocks);
    fields.original_size = static_cast<std::uint32_t>(claimed);
    fields.data_crc = 0;
    const Bytes bomb = make_member(fields);
    ASSERT_LT(bomb.size(), 100u);

    ExpandedMember capped = expand_from_member_capped(bomb, claimed - 1);
    EXPECT_EQ(capped.failure.code, CodecError::too_large);
    EXPECT_EQ(capped.failure.message, "the member expands to " + std::to_string(claimed) + " bytes, more than the " +
                                          std::to_string(claimed - 1) + " bytes allowed");
    EXPECT_TRUE(capped.data.empty());
    ExpandedMember within = expand_from_member_capped(bomb, claimed);
    EXPECT_FALSE(failed(within.failure)) << within.failure.message;
    EXPECT_EQ(within.data.size(), claimed);
    EXPECT_EQ(within.data, Bytes(claimed, 0));

    const Bytes rom = make_option_rom(64);
    const Bytes member = member_of(rom, "vga.rom").bytes;
    Bytes damaged = member;
    damaged.resize(damaged.size() / 2);  // the stream stops in the middle: strictly, past its end
    struct Case {
        const Bytes* member;
        std::uint64_t count;
        std::size_t kept;
        bool fails;
    };
    for (const Case& test : std::vector<Case>{{&bomb, 0x10008, 0x10008, false},
                                              {&member, 0x1C + 8, 0x1C + 8, false},
                                              {&member, rom.size() * 2, rom.size(), false},
                                              {&damaged, 0x20, 0x20, false},
                                              {&damaged, rom.size(), 0, true}}) {
        SCOPED_TRACE(test.count);
        ExpandedMember prefix = expand_member_prefix(*test.member, test.count, PackedDataEnd::strict);
        EXPECT_EQ(failed(prefix.failure), test.fails) << prefix.failure.message;
        if (!test.fails) {
            ASSERT_EQ(prefix.data.size(), test.kept);
            const Bytes& whole = test.member == &bomb ? within.data : rom;
            EXPECT_TRUE(std::equal(prefix.data.begin(), prefix.data.end(), whole.begin()));
            EXPECT_EQ(prefix.computed_crc, member_test::crc_of(prefix.data));
        }
    }
}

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
        encode_stream(b, span_source(second), appending_to(packed), {}, Guard::off);
        b_streams.push_back(packed);
        return a_bytes(buffer);
    };
    encode_stream(a, a_source, appending_to(a_packed), {}, Guard::off);

    EXPECT_TRUE(a_packed == first_alone);
    ASSERT_GE(b_streams.size(), 7u);  // the first fill and a refill per 8192 bytes
    for (const Bytes& stream : b_streams) {
        EXPECT_TRUE(stream == second_alone);
    }
}

// One decoder over the stream of a source, taking a chunk at a time.
struct TurnTaker {
    const Bytes& source;
    Bytes packed = encoded_alone(source);
    Decoder decoder;
    Bytes out;

    explicit TurnTaker(const Bytes& bytes) : source(bytes)
    {
        start_decoder(decoder, span_source(packed), static_cast<std::uint32_t>(packed.size()));
    }
    bool done() const { return out.size() == source.size(); }
    bool take_turn()
    {
        std::size_t n = std::min(window_size, source.size() - out.size());
        std::span<const std::uint8_t> chunk = decode_next(decoder, n);
        out.insert(out.end(), chunk.begin(), chunk.end());
        return !chunk.empty();
    }
};

// Two decoders over two streams, chunk by chunk in turn.
// A long stream is parsed by threads while the packed bytes go to the sink on the calling
// thread; a sink that throws then must leave through encode_stream (with the threads stopped and
// joined, not ending the program), and the encoder then compresses the next stream to the bytes
// a fresh encoder gives.
TEST(Codec, ASinkThatThrowsWhileTheEncoderThreadsRunLeavesAWorkingEncoder)
{
    Bytes source = member_test::rom_like_bytes(3 * parallel_layout::long_stream_bytes);
    Encoder encoder;
    unsigned calls = 0;
    ByteSink failing = [&calls](std::span<const std::uint8_t>) -> bool {
        if (++calls == 3) {
            throw std::runtime_error("sink gone");
        }
        return true;
    };
    EXPECT_THROW(encode_stream(encoder, span_source(source), failing, {}, Guard::off), std::runtime_error);
    EXPECT_EQ(calls, 3u);
    Bytes packed;
    encode_stream(encoder, span_source(source), appending_to(packed), {}, Guard::off);
    EXPECT_TRUE(packed == encoded_alone(source));
}

TEST(Codec, TwoDecodersTakingTurnsGiveWhatEachGivesAlone)
{
    Bytes first = member_test::rom_like_bytes(70000);
    Bytes second = member_test::machine_code(50000);
    TurnTaker a(first);
    TurnTaker b(second);
    while (!a.done() || !b.done()) {
        for (TurnTaker* t : {&a, &b}) {
            if (!t->done()) {
                ASSERT_TRUE(t->take_turn());
            }
        }
    }
    EXPECT_TRUE(a.out == first);
    EXPECT_TRUE(b.out == second);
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
