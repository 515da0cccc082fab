// Checks against independent LHA archivers, run as black boxes: lhasa must accept and expand the
// member files we write, and our decoder must expand the -lh5- data that jlha writes. Both
// programs are installed by the CI script; a missing one fails these tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lzh/codec.h"
#include "support/member_test_support.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using member_test::member_of;
using member_test::MemberDirectory;
using member_test::ProgressText;

std::string installed_program(const std::string& name)
{
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string candidate = std::string(folder) + "/" + name;
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

struct PeerArchivers : MemberDirectory {
    ProgramResult run_peer(const std::string& program, const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(program, arguments, options);
    }
};

TEST_F(PeerArchivers, LhasaTestsAndExpandsEveryMemberFileWeWrite)
{
    std::string lhasa = installed_program("lhasa");
    ASSERT_FALSE(lhasa.empty()) << "lhasa is not installed (Debian package lhasa)";
    ProgressText progress;
    for (const member_test::Source& source : member_test::peer_corpus()) {
        SCOPED_TRACE(source.name);
        CompressedMember member = member_of(source.bytes, source.name, false, progress.callback());
        ASSERT_FALSE(failed(member.failure));
        write_file(source.name + ".lzh", member.bytes);

        ProgramResult tested = run_peer(lhasa, {"t", source.name + ".lzh"});
        EXPECT_EQ(tested.exit_status, 0) << tested.out << tested.err;
        ProgramResult expanded = run_peer(lhasa, {"pq", source.name + ".lzh"});
        EXPECT_EQ(expanded.exit_status, 0) << expanded.err;
        EXPECT_EQ(Bytes(expanded.out.begin(), expanded.out.end()), source.bytes);
    }
    // The Fibonacci source did need its code lengths folded back to 16 bits.
    EXPECT_NE(progress.text.find("17"), std::string::npos);
}

TEST_F(PeerArchivers, LhasaRejectsADamagedMemberFile)
{
    std::string lhasa = installed_program("lhasa");
    ASSERT_FALSE(lhasa.empty()) << "lhasa is not installed (Debian package lhasa)";
    Bytes file = member_of(member_test::text_bytes(20000), "text.txt").bytes;
    file[file.size() / 2] ^= 0x10;
    write_file("bios.rom", file);
    EXPECT_NE(run_peer(lhasa, {"t", "bios.rom"}).exit_status, 0);
}

// The first member of a level-1 archive: its packed size counts the extension headers that
// follow the base header, so the data starts after them and is that much shorter.
struct PeerMember {
    std::string method;
    std::uint32_t original_size = 0;
    std::uint16_t data_crc = 0;
    Bytes data;
    bool complete = false;
};

PeerMember first_level1_member(const Bytes& archive)
{
    PeerMember m;
    if (archive.size() < 27 || archive[20] != 1) {
        return m;
    }
    std::size_t h = archive[0];
    m.method.assign(archive.begin() + 2, archive.begin() + 7);
    std::uint32_t packed = read_le32(archive.data() + 7);
    m.original_size = read_le32(archive.data() + 11);
    m.data_crc = read_le16(archive.data() + h - 3);
    std::size_t position = h + 2;
    std::size_t next_size = read_le16(archive.data() + h);
    while (next_size != 0) {
        if (next_size < 3 || position + next_size > archive.size() || next_size > packed) {
            return m;
        }
        packed -= static_cast<std::uint32_t>(next_size);
        position += next_size;
        next_size = read_le16(archive.data() + position - 2);
    }
    if (position + packed > archive.size()) {
        return m;
    }
    m.data.assign(archive.begin() + static_cast<std::ptrdiff_t>(position),
                  archive.begin() + static_cast<std::ptrdiff_t>(position + packed));
    m.complete = true;
    return m;
}

TEST_F(PeerArchivers, OurDecoderExpandsWhatJlhaCompresses)
{
    std::string jlha = installed_program("jlha");
    ASSERT_FALSE(jlha.empty()) << "jlha is not installed (Debian package jlha-utils)";
    std::vector<std::string> compressed;
    for (const member_test::Source& source : member_test::peer_corpus()) {
        SCOPED_TRACE(source.name);
        write_file(source.name, source.bytes);
        std::string archive = source.name + ".jlha.lzh";
        ProgramResult made = run_peer(jlha, {"c1o5", archive, source.name});
        ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
        PeerMember member = first_level1_member(read_file(archive));
        ASSERT_TRUE(member.complete);
        ASSERT_EQ(member.original_size, source.bytes.size());
        EXPECT_EQ(member.data_crc, member_test::crc_of(source.bytes));
        if (member.method == "-lh0-") {
            EXPECT_EQ(member.data, source.bytes);
            continue;
        }
        ASSERT_EQ(member.method, "-lh5-");
        compressed.push_back(source.name);

        // The raw -lh5- data under a plain member header of our own.
        MemberSpec fields;
        fields.name = source.name;
        fields.method = "-lh5-";
        fields.data = member.data;
        fields.original_size = member.original_size;
        fields.data_crc = member.data_crc;
        ExpandedMember expanded = expand_from_member(make_member(fields));
        EXPECT_EQ(expanded.outcome, ExpansionEnd::expanded);
        EXPECT_EQ(expanded.data, source.bytes);
        EXPECT_EQ(expanded.computed_crc, member.data_crc);
        EXPECT_FALSE(failed(expanded.failure));
        EXPECT_FALSE(expanded.ran_past_packed_data);
    }
    // Everything that compresses at all went through the decoder.
    for (const char* name :
         {"equal.bin", "text.txt", "code.bin", "w8448.bin", "w8449.bin", "w16384.bin", "big.bin", "fibonacci.bin"}) {
        EXPECT_NE(std::find(compressed.begin(), compressed.end(), name), compressed.end()) << name;
    }
}

}  // namespace
