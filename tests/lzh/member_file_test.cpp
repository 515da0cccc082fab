// Members made from bytes and read back (lzh/codec.h), and member files made and expanded
// through the file wrappers (tools/member_file.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lzh/codec.h"
#include "tools/member_file.h"
#include "lzh/member_header.h"
#include "lzh/member_test_support.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

using member_test::member_fields;
using member_test::member_of;
using member_test::MemberDirectory;
using member_test::MemberFields;
using member_test::ProgressText;

// Compresses bytes under the stored name "src.bin" and returns the member's bytes.
Bytes compress(const Bytes& bytes, bool store_only = false)
{
    // The expectation does not stop the caller: after a failure the bytes are returned as they
    // are, and the failure is reported against the running test.
    CompressedMember member = member_of(bytes, "src.bin", store_only);
    EXPECT_FALSE(failed(member.failure));
    return member.bytes;
}

// Checks only that no failure was reported. The CRC is not compared here, so callers compare the
// returned data with their source.
Bytes expand(const Bytes& member_file)
{
    ExpandedMember expanded = expand_from_member(member_file);
    EXPECT_FALSE(failed(expanded.failure)) << expanded.failure.message;
    return expanded.data;
}

// Paths are relative names inside the directory that the base fixture provides, so the tests can
// list the directory to find leftovers.
struct MemberFiles : MemberDirectory {
    // Packs "src.bin" (holding bytes) into member_path, as quilx-member pack does.
    PackedFile pack(const Bytes& bytes, const std::string& member_path = "bios.rom", const PackFileEvents& events = {})
    {
        write_file("src.bin", bytes);
        PackFileRequest request;
        request.source_path = "src.bin";
        request.member_path = member_path;
        // Tests compare this member byte for byte with one made in memory by compress(), so the
        // stored name and the address must agree with what member_of uses.
        request.stored_name = "src.bin";
        request.address = parse_load_address("7000:0");
        return pack_member_file(request, events);
    }
};

// The result is packed * 1000 / original, rounded: 2 of 3 is 666.7 and gives 667, 1 of 2000 is
// exactly 0.5 and goes up to 1, and 1 of 2001 falls just below and gives 0. An original size of 0
// gives 0 instead of a division by zero. 429496730 is the smallest size whose tenfold no longer
// fits in 32 bits.
TEST(CompressionRatio, PerMilleRoundedHalfUpWithoutOverflow)
{
    struct Case {
        std::uint32_t packed;
        std::uint32_t original;
        unsigned expected;
    };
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
    // 8448 is 8192 + 256, a window plus the longest match; the last size, 307200 bytes, makes the
    // window slide many times.
    const std::size_t sizes[] = {0, 1, 2, 3, 8191, 8192, 8193, 8448, 8449, 16384, 300 * 1024};
    for (std::size_t size : sizes) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::to_string(size) + (kind == 0 ? " rom-like" : " random"));
            Bytes source = kind == 0 ? member_test::rom_like_bytes(size) : member_test::random_bytes(size, 11);
            Bytes file = compress(source);
            MemberFields f = member_fields(file);
            // The header size is 25 plus the length of the name, and "src.bin" has 7 characters.
            EXPECT_EQ(f.header_size, 25u + 7u);
            EXPECT_EQ(f.name, "src.bin");
            EXPECT_EQ(f.original_size, size);
            EXPECT_TRUE(f.ends_with_zero);
            EXPECT_EQ(f.data_crc, member_test::crc_of(source));
            // Random data does not shrink, and for up to three bytes the block header alone costs
            // more than the source. Both fall back to the stored method.
            bool stored = kind == 1 || size <= 3;
            EXPECT_EQ(f.method, stored ? "-lh0-" : "-lh5-");
            if (stored) {
                // A stored member carries the source unchanged, so its data can be compared
                // directly, without expanding.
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

// The callbacks append to one string, so the comparison checks their order as well as their
// number. 30000 bytes hold three full steps of 8192, hence three dots.
TEST_F(MemberFiles, PackReportsTheOpenedSourceTheRefillsAndTheWrittenMemberInTurn)
{
    Bytes source = member_test::text_bytes(30000);
    std::string transcript;
    ProgressText dots;
    PackFileEvents events;
    events.source_opened = [&] { transcript += "opened "; };
    events.progress = [&](CompressEvent e) {
        // An event other than a refill adds "17", so an unexpected one shows up in the transcript
        // and fails the comparison.
        transcript += e == CompressEvent::window_refill ? "." : "17";
        dots.callback()(e);
    };
    events.member_written = [&](const MemberHeader& header) {
        transcript += " written " + std::to_string(compression_ratio(header.packed_size, header.original_size));
        // The member is complete when this callback runs, but its final name must not exist yet; a
        // reader of bios.rom never sees a half-written file.
        EXPECT_FALSE(std::filesystem::exists("bios.rom")) << "the member file is put in place afterwards";
    };
    PackedFile packed = pack(source, "bios.rom", events);
    ASSERT_FALSE(failed(packed.failure));
    Bytes file = read_file("bios.rom");
    MemberFields f = member_fields(file);
    // The ratio reported in the callback must match the one worked out again from the header of
    // the finished file.
    EXPECT_EQ(transcript, "opened ... written " + std::to_string(compression_ratio(f.packed_size, f.original_size)));
    EXPECT_EQ(dots.text, "...");

    ProgressText in_memory;
    // Packing through files and packing in memory must give identical bytes and the same progress.
    EXPECT_EQ(member_of(source, "src.bin", false, in_memory.callback()).bytes, file);
    EXPECT_EQ(in_memory.text, "...");
    EXPECT_EQ(member_of(source, "LOGO10.BMP").header.name, "LOGO10.BMP");
}

TEST(Members, StoreOnlyAndEmptySourceGiveStoredMembers)
{
    Bytes source = member_test::text_bytes(5000);
    Bytes file = compress(source, true);
    MemberFields f = member_fields(file);
    EXPECT_EQ(f.method, "-lh0-");
    EXPECT_EQ(f.packed_size, 5000u);
    EXPECT_EQ(f.data, source);
    // The header size leaves out the first two bytes, the size byte and the checksum byte, so they
    // are added here. With 5000 data bytes and the end byte the file has 32 + 2 + 5000 + 1 = 5035
    // bytes.
    EXPECT_EQ(file.size(), f.header_size + 2 + 5000 + 1);
    EXPECT_EQ(compression_ratio(f.packed_size, f.original_size), 1000u);

    CompressedMember empty = member_of({});
    EXPECT_TRUE(empty.stored);
    MemberFields e = member_fields(empty.bytes);
    EXPECT_EQ(e.method, "-lh0-");
    EXPECT_EQ(e.packed_size, 0u);
    EXPECT_EQ(e.original_size, 0u);
    // With no data, only the header and the end byte remain.
    EXPECT_EQ(empty.bytes.size(), e.header_size + 2 + 1);
    EXPECT_EQ(compression_ratio(e.packed_size, e.original_size), 0u);
    EXPECT_EQ(expand(empty.bytes), Bytes{});
}

TEST(Members, HeaderCarriesStoredNameAndLoadAddress)
{
    CompressedMember member = compress_to_member(
        CompressRequest{member_test::text_bytes(2000), "ABCDEFGHIJ", load_address_of_text("40a4:0"), false});
    const Bytes& file = member.bytes;
    // The checks below index fixed offsets, so the test must stop here if the member is shorter
    // than that.
    ASSERT_GT(file.size(), 40u);
    // 25 + 10 characters of name gives 35; the whole header then takes 37 bytes, counting the two
    // bytes in front.
    EXPECT_EQ(file[0], 35);
    EXPECT_EQ(file[member_field::name_length], 10);
    // The checksum covers the 35 bytes after the size and checksum bytes, not those two
    // themselves.
    EXPECT_EQ(header_checksum(file.data() + 2, 35), file[1]);
    // The address starts with the offset 0000 and goes on with the segment 40A4, each low byte
    // first, which gives 00 00 A4 40.
    EXPECT_EQ(Bytes(file.begin() + 15, file.begin() + 21), (Bytes{0x00, 0x00, 0xA4, 0x40, 0x20, 0x01}));
    EXPECT_EQ(std::string(file.begin() + 22, file.begin() + 32), "ABCDEFGHIJ");
    EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), (Bytes{0x20, 0x00, 0x00}));
    // The header returned next to the bytes must hold the same 37 raw bytes as the member itself.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 37, member.header.bytes.begin()));
}

TEST_F(MemberFiles, MemberFileIsReplacedAndNoTemporaryFileRemains)
{
    // An older file already stands under the target name; none of its 100 bytes may remain in the
    // new member.
    write_file("bios.rom", Bytes(100, 0xEE));
    Bytes source = member_test::rom_like_bytes(20000);
    ASSERT_FALSE(failed(pack(source).failure));
    Bytes file = read_file("bios.rom");
    EXPECT_EQ(member_fields(file).original_size, 20000u);
    EXPECT_EQ(file, compress(source));
    ASSERT_FALSE(failed(pack(source, "other.rom").failure));
    // The member's own path is not part of its contents, so packing the same source to another
    // path gives the same bytes.
    EXPECT_EQ(read_file("other.rom"), file);
    // The full listing is compared, so a temporary file left under any name would fail the test.
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "other.rom", "src.bin"}));
}

TEST_F(MemberFiles, MissingSourceLeavesTheMemberFile)
{
    write_file("bios.rom", Bytes{1, 2, 3});
    PackFileRequest request;
    request.source_path = "absent.bin";
    request.member_path = "bios.rom";
    bool opened = false;
    PackFileEvents events;
    events.source_opened = [&] { opened = true; };
    // The source is missing, so packing must fail before source_opened is called and before the
    // existing member is touched.
    PackedFile packed = pack_member_file(request, events);
    EXPECT_EQ(packed.failure.code, CodecError::cannot_open);
    EXPECT_EQ(packed.failure.message, "Can't open absent.bin");
    EXPECT_FALSE(opened);
    EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom"}));
}

// A source without a size (a device here; a FIFO alike) is refused as soon as it passes the most
// bytes a member holds, without reading on; a regular file larger than that is refused with its
// size before anything is read.
TEST_F(MemberFiles, ASourceLargerThanAMemberHoldsIsRefusedAsTooLarge)
{
    write_file("bios.rom", Bytes{1, 2, 3});
    write_file("src.bin", Bytes(5000, 7));
    PackFileRequest request;
    request.member_path = "bios.rom";
    request.largest_source = 4096;
    // The device never ends, so reading it whole would never return, and its message can only say
    // "more than". The regular file's size is known beforehand and is given exactly.
    for (const auto& [source, size] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/zero", "more than 4096 bytes"}, {"src.bin", "5000 bytes"}}) {
        SCOPED_TRACE(source);
        request.source_path = source;
        PackedFile packed = pack_member_file(request);
        EXPECT_EQ(packed.failure.code, CodecError::too_large);
        EXPECT_EQ(packed.failure.message, source + " is too large for a member (" + size + ", at most 4096)");
        EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
        EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "src.bin"}));
    }
    // source_path still names src.bin from the last case. A source of exactly the largest size is
    // accepted, so the limit is inclusive.
    request.largest_source = 5000;
    EXPECT_FALSE(failed(pack_member_file(request).failure));
}

// Takes a finished member apart so that a test can change one field and rebuild it with
// make_member. The load address is not carried over and keeps the default of MemberSpec.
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
    // Only the method name changes; the packed data stays the same and must expand to the same
    // source.
    fields.method = "-lh4-";
    EXPECT_EQ(expand(make_member(fields)), source);

    struct Unknown {
        std::string method;
        unsigned kind;  // printed as "Unknown method: %u"
    };
    // kind is the character code of the fourth character: '6' is 54 and a zero byte is 0. The last
    // two entries have the kind of "-lh5-" and are still unknown, so the whole name decides. The
    // explicit length 5 keeps the string from ending at its zero byte.
    const Unknown unknown[] = {
        {"-lh6-", 54}, {"-lh1-", 49}, {std::string("-lh\0-", 5), 0}, {"-lz5-", 53}, {"-lh5 ", 53}};
    for (const Unknown& u : unknown) {
        SCOPED_TRACE(u.kind);
        fields.method = u.method;
        ExpandedMember expanded = expand_from_member(make_member(fields));
        EXPECT_EQ(expanded.outcome, ExpandOutcome::unknown_method);
        EXPECT_EQ(expanded.data, Bytes{});
        // An unknown method is an outcome, not a failure, so callers have to look at both.
        EXPECT_FALSE(failed(expanded.failure));
        EXPECT_EQ(header_method_kind(expanded.header), u.kind);
    }

    // Only the data and its CRC are set; the remaining defaults must describe a stored member for
    // the data to come back unchanged.
    MemberSpec stored;
    stored.data = member_test::random_bytes(9000, 2);
    stored.data_crc = member_test::crc_of(stored.data);
    EXPECT_EQ(expand(make_member(stored)), stored.data);
}

TEST_F(MemberFiles, MemberFileWithoutMemberExpandsToNothing)
{
    write_file("original.tmp", Bytes{1});
    // The first byte is where a header's size would stand; 0 means that no member follows, and the
    // byte after it is ignored.
    write_file("empty.rom", Bytes{0, 0x55});
    UnpackedFile unpacked = unpack_member_file("empty.rom", "original.tmp");
    EXPECT_EQ(unpacked.outcome, ExpandOutcome::no_member);
    EXPECT_FALSE(failed(unpacked.failure));
    // The output held one byte before and must now be empty: finding no member still truncates it.
    EXPECT_EQ(read_file("original.tmp"), Bytes{});
    EXPECT_EQ(expand_from_member(Bytes{0, 0x55}).outcome, ExpandOutcome::no_member);
}

TEST(Members, CrcMismatchIsReportedAndTheDataStillExpands)
{
    MemberSpec fields;
    fields.data = Bytes{'a', 'b', 'c'};
    fields.data_crc = 0x1234;
    ExpandedMember expanded = expand_from_member(make_member(fields));
    EXPECT_EQ(expanded.data, fields.data);
    EXPECT_EQ(expanded.computed_crc, 0x9738);
    // Both CRCs are handed out but no failure is set, so a caller who cares about the mismatch has
    // to compare them.
    EXPECT_EQ(expanded.header.data_crc, 0x1234);
    EXPECT_FALSE(failed(expanded.failure));
}

TEST_F(MemberFiles, ExpansionCanGoToAnotherFile)
{
    Bytes source = member_test::machine_code(40000);
    write_file("bios.rom", compress(source));
    UnpackedFile unpacked = unpack_member_file("bios.rom", "copy.bin");
    EXPECT_EQ(unpacked.outcome, ExpandOutcome::expanded);
    EXPECT_TRUE(unpacked.expanded_whole);
    EXPECT_EQ(unpacked.computed_crc, member_test::crc_of(source));
    EXPECT_EQ(read_file("copy.bin"), source);
    EXPECT_FALSE(path_exists("original.tmp"));
}

// Damaged members: what the span expansion and the file expansion report, and what a member
// file's expansion leaves in its output.
TEST_F(MemberFiles, DamagedMembersFailWithTheirMessageInBothForms)
{
    Bytes good = compress(member_test::text_bytes(30000));
    ASSERT_EQ(member_fields(good).method, "-lh5-");
    MemberSpec stored;
    stored.data = member_test::text_bytes(20000);
    Bytes stored_short = make_member(stored);
    // Removes more than the end byte, so the data itself falls short of the size in the header.
    stored_short.resize(stored_short.size() - 100);
    MemberSpec garbage;
    garbage.method = "-lh5-";
    // All one bits read as a block of 65535 symbols followed by a code table that has to be
    // refused before anything is written.
    garbage.data = Bytes(64, 0xFF);
    garbage.original_size = 1000;
    struct Case {
        const char* name;
        Bytes member;
        CodecError code;
        std::string message;
        std::size_t output_size;  // what the file expansion has written by then
    };
    // Ten bytes do not even cover the header. The short stored member keeps the 16384 of its 20000
    // bytes that were copied before the read failed.
    const std::vector<Case> cases = {
        {"cut short", Bytes(good.begin(), good.begin() + 10), CodecError::cut_short, "member header is cut short", 0},
        {"stored short", stored_short, CodecError::stored_short, "Can't read", 16384},
        {"bad table", make_member(garbage), CodecError::bad_table, "Bad table", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpandedMember expanded = expand_from_member(c.member);
        EXPECT_EQ(expanded.failure.code, c.code);
        EXPECT_EQ(expanded.failure.message, c.message);
        EXPECT_EQ(expanded.data.size(), c.output_size);
        write_file("in.lzh", c.member);
        UnpackedFile unpacked = unpack_member_file("in.lzh", "out.bin");
        EXPECT_EQ(unpacked.failure.code, c.code);
        EXPECT_FALSE(unpacked.expanded_whole);
        // Some failures come before the output file is created, so a missing file counts as 0
        // bytes.
        EXPECT_EQ(path_exists("out.bin") ? read_file("out.bin").size() : 0u, c.output_size);
        // Without the removal, output left by one case could be measured as that of the next.
        std::filesystem::remove("out.bin");
    }
}

// A member whose packed data is cut: the missing bytes read as 0xFF, and the expansion says so.
TEST(Members, PackedDataCutShortIsReportedAsRunningPastIt)
{
    Bytes source = member_test::text_bytes(30000);
    Bytes member = compress(source);
    ExpandedMember whole = expand_from_member(member);
    EXPECT_FALSE(whole.ran_past_packed_data);
    // Cuts off the end byte and the last 199 bytes of packed data; the header still states the
    // full packed size.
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
        // About a third of the rounds use fewer than 64 bytes, where storing is likely; the others
        // go up to 69999. Size 0 can come up in both.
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
                // Picks a, b or c and in about one of 16 cases moves on to the next letter, so
                // only a to d occur.
                b = static_cast<std::uint8_t>("abcab"[random() % 5] + (random() % 16 == 0 ? 1 : 0));
            }
        }
        }
        SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));
        // About one round in eight asks for a stored member, so both methods go through the same
        // comparison.
        Bytes file = compress(source, random() % 8 == 0);
        ASSERT_EQ(expand(file), source);
    }
}

}  // namespace
