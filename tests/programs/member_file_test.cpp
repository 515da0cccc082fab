// Member files made and expanded through the file wrappers (programs/member_file.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lzh/codec.h"
#include "lzh/member_header.h"
#include "support/fixtures.h"
#include "support/member_test_support.h"
#include "programs/member_file.h"

namespace {

using member_test::compress;
using member_test::member_fields;
using member_test::member_of;
using member_test::MemberDirectory;
using member_test::MemberFields;
using member_test::ProgressText;

// The fixture for calls made in this process: tests and wrappers name files by the same relative
// paths, so both have to resolve them in one folder.
struct MemberFiles : MemberDirectory {
    // Packs "src.bin" (holding bytes) into member_path, as quilx-member pack does.
    PackedFile pack(const Bytes& bytes, const std::string& member_path = "bios.rom", const PackFileEvents& events = {})
    {
        // A further pack in the same test rewrites "src.bin". The stored name is the same whatever
        // member_path is, so packs of equal bytes to two paths can be compared byte for byte.
        write_file("src.bin", bytes);
        PackFileRequest request;
        request.source_path = "src.bin";
        request.member_path = member_path;
        request.stored_name = "src.bin";
        // Comparisons of a whole file with the in-memory helpers hold only while this address and
        // the stored name match what those helpers put in the header.
        request.address = parse_load_address("7000:0");
        return pack_member_file(request, events);
    }
};

// The callbacks write into one transcript, which fixes their order as well as their number: 30000
// bytes hold three whole steps of 8192, hence three dots between "opened" and "written".
TEST_F(MemberFiles, PackReportsTheOpenedSourceTheRefillsAndTheWrittenMemberInTurn)
{
    Bytes source = member_test::text_bytes(30000);
    std::string transcript;
    ProgressText dots;
    PackFileEvents events;
    events.source_opened = [&] { transcript += "opened "; };
    events.progress = [&](CompressEvent e) {
        // An event other than a refill would add "17" and spoil the expected transcript.
        transcript += e == CompressEvent::window_refill ? "." : "17";
        dots.callback()(e);
    };
    events.member_written = [&](const MemberHeader& header) {
        transcript += " written " + std::to_string(compression_ratio(header.packed_size, header.original_size));
        // This holds because the folder starts without a "bios.rom"; an older member file would
        // still be there at this point.
        EXPECT_FALSE(std::filesystem::exists("bios.rom")) << "the member file is put in place afterwards";
    };
    PackedFile packed = pack(source, "bios.rom", events);
    ASSERT_FALSE(failed(packed.failure));
    Bytes file = read_file("bios.rom");
    MemberFields f = member_fields(file);
    // The callback's ratio comes from the header it is handed, this one from the finished file, so
    // the two headers have to agree.
    EXPECT_EQ(transcript, "opened ... written " + std::to_string(compression_ratio(f.packed_size, f.original_size)));
    EXPECT_EQ(dots.text, "...");

    ProgressText in_memory;
    // Packing in memory must give the same bytes and the same dots as packing through files.
    EXPECT_EQ(member_of(source, "src.bin", false, in_memory.callback()).bytes, file);
    EXPECT_EQ(in_memory.text, "...");
    EXPECT_EQ(member_of(source, "LOGO10.BMP").header.name, "LOGO10.BMP");
}

TEST_F(MemberFiles, MemberFileIsReplacedAndNoTemporaryFileRemains)
{
    // The older file differs in size and content from the new member, so any part of it that
    // survived would show in the comparison with compress().
    write_file("bios.rom", Bytes(100, 0xEE));
    Bytes source = member_test::rom_like_bytes(20000);
    ASSERT_FALSE(failed(pack(source).failure));
    Bytes file = read_file("bios.rom");
    EXPECT_EQ(member_fields(file).original_size, 20000u);
    EXPECT_EQ(file, compress(source));
    ASSERT_FALSE(failed(pack(source, "other.rom").failure));
    EXPECT_EQ(read_file("other.rom"), file);
    // The exact list of names is what detects a temporary file, whatever it might be called.
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "other.rom", "src.bin"}));
}

// The source has to be opened before the member file is touched: a failed open leaves the three
// old bytes, and source_opened does not fire.
TEST_F(MemberFiles, MissingSourceLeavesTheMemberFile)
{
    write_file("bios.rom", Bytes{1, 2, 3});
    PackFileRequest request;
    request.source_path = "absent.bin";
    request.member_path = "bios.rom";
    bool opened = false;
    PackFileEvents events;
    events.source_opened = [&] { opened = true; };
    PackedFile packed = pack_member_file(request, events);
    EXPECT_EQ(packed.failure.code, MemberFileError::cannot_open);
    EXPECT_EQ(packed.failure.message, "Can't open absent.bin");
    EXPECT_FALSE(opened);
    EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom"}));
}

// A folder is no source: its stream (which opens on Linux) reads as nothing, and would pack as
// an empty member.
TEST_F(MemberFiles, FolderAsSourceIsRefusedAndLeavesTheMemberFile)
{
    write_file("bios.rom", Bytes{1, 2, 3});
    std::filesystem::create_directory("folder");
    PackFileRequest request;
    request.source_path = "folder";
    request.member_path = "bios.rom";
    PackedFile packed = pack_member_file(request);
    // A folder gives the same code and wording as a source that does not exist.
    EXPECT_EQ(packed.failure.code, MemberFileError::cannot_open);
    EXPECT_EQ(packed.failure.message, "Can't open folder");
    EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "folder"}));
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
    // The lowered limit lets a 5000-byte file stand for one that is too large. It also bounds the
    // read of /dev/zero, which has no end of its own.
    request.largest_source = 4096;
    // The message gives the exact size where it is known beforehand, and "more than" the limit
    // where the bytes had to be counted while reading.
    for (const auto& [source, size] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/zero", "more than 4096 bytes"}, {"src.bin", "5000 bytes"}}) {
        SCOPED_TRACE(source);
        request.source_path = source;
        PackedFile packed = pack_member_file(request);
        EXPECT_EQ(packed.failure.code, MemberFileError::too_large);
        EXPECT_EQ(packed.failure.message, source + " is too large for a member (" + size + ", at most 4096)");
        EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
        EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "src.bin"}));
    }
    // The limit is inclusive: source_path is still "src.bin" from the last round, and its 5000
    // bytes pass a limit of 5000.
    request.largest_source = 5000;
    EXPECT_FALSE(failed(pack_member_file(request).failure));
}

TEST_F(MemberFiles, MemberFileWithoutMemberExpandsToNothing)
{
    // The byte already in the output shows that it is emptied even though nothing is expanded.
    write_file("original.tmp", Bytes{1});
    // A zero where the header length belongs means that no member follows, so the 0x55 behind it
    // does not matter.
    write_file("empty.rom", Bytes{0, 0x55});
    UnpackedFile unpacked = unpack_member_file("empty.rom", "original.tmp");
    EXPECT_EQ(unpacked.outcome, ExpansionEnd::no_member);
    EXPECT_FALSE(failed(unpacked.failure));
    EXPECT_EQ(read_file("original.tmp"), Bytes{});
    EXPECT_EQ(expand_from_member(Bytes{0, 0x55}).outcome, ExpansionEnd::no_member);
}

TEST_F(MemberFiles, ExpansionCanGoToAnotherFile)
{
    Bytes source = member_test::machine_code(40000);
    write_file("bios.rom", compress(source));
    UnpackedFile unpacked = unpack_member_file("bios.rom", "copy.bin");
    EXPECT_EQ(unpacked.outcome, ExpansionEnd::expanded);
    EXPECT_TRUE(unpacked.expanded_whole);
    // The CRC is reported for the bytes that came out, so it can be checked against the source
    // without reading the header.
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
    // The loss is at the end, so the header stays whole and still announces 20000 bytes.
    stored_short.resize(stored_short.size() - 100);
    MemberSpec garbage;
    garbage.method = "-lh5-";
    garbage.data = Bytes(64, 0xFF);
    garbage.original_size = 1000;
    struct Case {
        const char* name;
        Bytes member;
        CodecError code;
        std::string message;
        std::size_t output_size;  // what the file expansion has written by then
    };
    // Output written before the failure is kept. The stored member delivers one full piece of
    // 16384 bytes before the next one runs short; the other two fail before their first byte of
    // output.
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
        EXPECT_EQ(unpacked.failure.codec, c.code);
        EXPECT_FALSE(unpacked.expanded_whole);
        // An output that was not created and one that is empty both count as 0 bytes.
        EXPECT_EQ(path_exists("out.bin") ? read_file("out.bin").size() : 0u, c.output_size);
        // Without this, the 16384 bytes of the stored case would be counted again in the next one.
        std::filesystem::remove("out.bin");
    }
}

}  // namespace
