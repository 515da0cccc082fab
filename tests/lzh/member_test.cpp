// Members made from bytes and read back (lzh/codec.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzh/codec.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"
#include "support/member_test_support.h"

namespace {

using member_test::compress;
using member_test::expand;
using member_test::member_fields;
using member_test::member_of;
using member_test::MemberFields;
TEST(CompressionRatio, PerMilleRoundedHalfUpWithoutOverflow)
{
    struct Case {
        std::uint32_t packed;
        std::uint32_t original;
        unsigned expected;
    };
    // Half rounds up: 1 of 2000 is 0.5 per mille and gives 1, while 1 of 2001 falls just below and
    // gives 0. An original size of 0 gives 0 instead of a division by zero. For 100000000 of
    // 300000000, multiplying by 1000 would pass 32 bits; dividing the original by 1000 leaves
    // 300000, and the quotient 333.3 gives 333.
    const Case cases[] = {
        {453, 1000, 453},
        {1, 3, 333},
        {2, 3, 667},
        {1000, 1000, 1000},
        {0, 0, 0},
        {0, 5, 0},
        {1, 2000, 1},
        {1, 2001, 0},
        {5, 0, 0},
        // Large sizes: the original is scaled down instead of the packed size scaled up.
        {429496730, 429496730, 1000},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1000},
        {100000000, 300000000, 333},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compression_ratio(c.packed, c.original), c.expected) << c.packed << " of " << c.original;
    }
}

// Round trips at the window, look-ahead and block boundaries, for data that compresses and data
// that does not; the member file holds header, data and the end byte, nothing else.
TEST(Members, RoundTripsAtBoundariesGiveTheSourceBack)
{
    // -lh5- looks back 8192 bytes and matches up to 256, so the sizes sit around the window, then
    // at and just past window plus longest match (8448). 16384 is two windows, and 300 KiB slides
    // the window many times.
    const std::size_t sizes[] = {0, 1, 2, 3, 8191, 8192, 8193, 8448, 8449, 16384, 300 * 1024};
    for (std::size_t size : sizes) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::to_string(size) + (kind == 0 ? " rom-like" : " random"));
            Bytes source = kind == 0 ? member_test::rom_like_bytes(size) : member_test::random_bytes(size, 11);
            Bytes file = compress(source);
            MemberFields f = member_fields(file);
            EXPECT_EQ(f.header_size, 25u + 7u);
            EXPECT_EQ(f.name, "src.bin");
            EXPECT_EQ(f.original_size, size);
            EXPECT_TRUE(f.ends_with_zero);
            EXPECT_EQ(f.data_crc, member_test::crc_of(source));
            // Random bytes do not shrink, nor do 3 bytes or fewer, because the code tables alone
            // outweigh them. Such sources fall back to -lh0-, where the packed data is the source
            // itself.
            bool stored = kind == 1 || size <= 3;
            EXPECT_EQ(f.method, stored ? "-lh0-" : "-lh5-");
            if (stored) {
                EXPECT_EQ(f.data, source);
            } else {
                EXPECT_LT(f.packed_size, size);
            }
            ExpandedMember expanded = expand_from_member(file);
            EXPECT_EQ(expanded.data, source);
            EXPECT_EQ(expanded.computed_crc, f.data_crc);
            EXPECT_FALSE(failed(expanded.failure));
            EXPECT_FALSE(expanded.ran_past_packed_data);
        }
    }
}

TEST(Members, StoreOnlyAndEmptySourceGiveStoredMembers)
{
    Bytes source = member_test::text_bytes(5000);
    Bytes file = compress(source, true);
    MemberFields f = member_fields(file);
    EXPECT_EQ(f.method, "-lh0-");
    EXPECT_EQ(f.packed_size, 5000u);
    EXPECT_EQ(f.data, source);
    // Bytes 0 and 1 lie outside header_size and one zero byte ends the file: with a 7-letter name,
    // 32 + 2 + 5000 + 1 = 5035.
    EXPECT_EQ(file.size(), f.header_size + 2 + 5000 + 1);
    EXPECT_EQ(compression_ratio(f.packed_size, f.original_size), 1000u);

    CompressedMember empty = member_of({});
    EXPECT_TRUE(empty.stored);
    MemberFields e = member_fields(empty.bytes);
    EXPECT_EQ(e.method, "-lh0-");
    EXPECT_EQ(e.packed_size, 0u);
    EXPECT_EQ(e.original_size, 0u);
    EXPECT_EQ(empty.bytes.size(), e.header_size + 2 + 1);
    EXPECT_EQ(compression_ratio(e.packed_size, e.original_size), 0u);
    EXPECT_EQ(expand(empty.bytes), Bytes{});
}

TEST(Members, HeaderCarriesStoredNameAndLoadAddress)
{
    CompressedMember member = compress_to_member(
        CompressRequest{member_test::text_bytes(2000), "ABCDEFGHIJ", load_address_of_text("40a4:0"), false});
    const Bytes& file = member.bytes;
    // Guards the fixed offsets below, which reach up to byte 36.
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(file[0], 35);
    EXPECT_EQ(file[member_field::name_length], 10);
    EXPECT_EQ(header_checksum(file.data() + 2, 35), file[1]);
    EXPECT_EQ(Bytes(file.begin() + 15, file.begin() + 21), (Bytes{0x00, 0x00, 0xA4, 0x40, 0x20, 0x01}));
    EXPECT_EQ(std::string(file.begin() + 22, file.begin() + 32), "ABCDEFGHIJ");
    // With a header size of 35 the os_id byte is at 34 and the empty extension size at 35 and 36,
    // which makes 37 header bytes in all.
    EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), (Bytes{0x20, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 37, member.header.bytes.begin()));
}

// Takes a member apart into a spec, so that a test can change one field and have make_member build
// a file from it. Packed data, original size and CRC carry over; the load address is not copied.
MemberSpec compressed_spec(const Bytes& member_file)
{
    MemberFields f = member_fields(member_file);
    MemberSpec fields;
    fields.name = f.name;
    fields.method = f.method;
    fields.data = f.data;
    fields.original_size = f.original_size;
    fields.data_crc = f.data_crc;
    return fields;
}

TEST(Members, MethodsFourAndFiveDecodeZeroCopiesOthersAreUnknown)
{
    Bytes source = member_test::text_bytes(12000);
    MemberSpec fields = compressed_spec(compress(source));
    ASSERT_EQ(fields.method, "-lh5-");
    fields.method = "-lh4-";
    EXPECT_EQ(expand(make_member(fields)), source);

    struct Unknown {
        std::string method;
        unsigned kind;  // printed as "Unknown method: %u"
    };
    const Unknown unknown[] = {
        {"-lh6-", 54}, {"-lh1-", 49}, {std::string("-lh\0-", 5), 0}, {"-lz5-", 53}, {"-lh5 ", 53}};
    for (const Unknown& u : unknown) {
        SCOPED_TRACE(u.kind);
        fields.method = u.method;
        ExpandedMember expanded = expand_from_member(make_member(fields));
        EXPECT_EQ(expanded.outcome, ExpansionEnd::unknown_method);
        EXPECT_EQ(expanded.data, Bytes{});
        EXPECT_FALSE(failed(expanded.failure));
        EXPECT_EQ(header_method_kind(expanded.header), u.kind);
    }

    MemberSpec stored;
    stored.data = member_test::random_bytes(9000, 2);
    stored.data_crc = member_test::crc_of(stored.data);
    EXPECT_EQ(expand(make_member(stored)), stored.data);
}

TEST(Members, CrcMismatchIsReportedAndTheDataStillExpands)
{
    MemberSpec fields;
    fields.data = Bytes{'a', 'b', 'c'};
    fields.data_crc = 0x1234;
    ExpandedMember expanded = expand_from_member(make_member(fields));
    EXPECT_EQ(expanded.data, fields.data);
    // 0x9738 is the CRC-16 of abc. The expansion hands out both values and sets no failure, so
    // comparing them is left to the caller.
    EXPECT_EQ(expanded.computed_crc, 0x9738);
    EXPECT_EQ(expanded.header.data_crc, 0x1234);
    EXPECT_FALSE(failed(expanded.failure));
}

// A member whose packed data is cut: the missing bytes read as 0xFF, and the expansion says so.
TEST(Members, PackedDataCutShortIsReportedAsRunningPastIt)
{
    Bytes source = member_test::text_bytes(30000);
    Bytes member = compress(source);
    ExpandedMember whole = expand_from_member(member);
    EXPECT_FALSE(whole.ran_past_packed_data);
    // The end byte goes first, so dropping 200 bytes takes 199 bytes of packed data. The header
    // stays whole and still states the full packed size.
    Bytes cut(member.begin(), member.end() - 200);
    ExpandedMember expanded = expand_from_member(cut);
    EXPECT_TRUE(expanded.ran_past_packed_data);
    EXPECT_NE(expanded.data, source);
}

// A seeded mix of sizes and kinds, each compressed and expanded again.
TEST(Members, SeededRandomRoundTrips)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 40; ++round) {
        // About a third of the sizes stay below 64, where the stored fallback is near; the rest
        // run up to 69999, over eight windows.
        std::size_t size = random() % 3 == 0 ? random() % 64 : random() % 70000;
        Bytes source;
        switch (random() % 5) {
        case 0:
            source = member_test::random_bytes(size, static_cast<unsigned>(random()));
            break;
        case 1:
            source = member_test::text_bytes(size);
            break;
        case 2:
            source = member_test::machine_code(size);
            break;
        case 3:
            source = Bytes(size, static_cast<std::uint8_t>(random()));
            break;
        default: {
            // Few distinct bytes with short repeats: many short matches at short distances.
            source.resize(size);
            for (auto& b : source) {
                // About one byte in sixteen is raised by one, so the values stay within a to d.
                b = static_cast<std::uint8_t>("abcab"[random() % 5] + (random() % 16 == 0 ? 1 : 0));
            }
        }
        }
        SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));
        Bytes file = compress(source, random() % 8 == 0);
        ASSERT_EQ(expand(file), source);
    }
}

}  // namespace
