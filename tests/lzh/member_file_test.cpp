#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lzh/codec_settings.h"
#include "lzh/member_file.h"
#include "lzh/member_header.h"
#include "lzh/member_test_support.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

using member_test::member_fields;
using member_test::MemberDirectory;
using member_test::MemberFields;

struct MemberFiles : MemberDirectory {
    // Compresses bytes as "src.bin" into "bios.rom" and returns the member file.
    Bytes compress(const Bytes& bytes, unsigned flags = member_progress_flag, const std::string* stored_name = nullptr)
    {
        write_file("src.bin", bytes);
        std::string source = "src.bin";
        compress_member(source, flags, stored_name);
        return read_file("bios.rom");
    }

    Bytes expand(const Bytes& member_file)
    {
        write_file("bios.rom", member_file);
        codec_settings.member_file_name = "bios.rom";
        expand_member();
        return read_file("original.tmp");
    }
};

std::string ratio_line(std::uint32_t packed, std::uint32_t original)
{
    unsigned ratio = compression_ratio(packed, original);
    return " " + std::to_string(ratio / 10) + "." + std::to_string(ratio % 10) + "%\n";
}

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
TEST_F(MemberFiles, RoundTripsAtBoundariesGiveTheSourceBack)
{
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
            bool stored = kind == 1 || size <= 3;
            EXPECT_EQ(f.method, stored ? "-lh0-" : "-lh5-");
            if (stored) {
                EXPECT_EQ(f.data, source);
            } else {
                EXPECT_LT(f.packed_size, size);
            }
            EXPECT_EQ(expand(file), source);
            EXPECT_EQ(err_text().find("Warning"), std::string::npos);
        }
    }
}

TEST_F(MemberFiles, ConsoleShowsTheStoredNameThenTheRatio)
{
    Bytes source = member_test::text_bytes(30000);
    Bytes file = compress(source);
    MemberFields f = member_fields(file);
    EXPECT_EQ(out_text(), "Adding src.bin " + ratio_line(f.packed_size, f.original_size));
    EXPECT_EQ(err_text(), "...");

    std::string stored_name = "LOGO10.BMP";
    compress(source, 0, &stored_name);
    EXPECT_EQ(out_text(), "Adding src.bin " + ratio_line(f.packed_size, f.original_size)) << "silent without progress";
}

TEST_F(MemberFiles, StoreFlagAndEmptySourceGiveStoredMembers)
{
    Bytes source = member_test::text_bytes(5000);
    Bytes file = compress(source, member_store_flag | member_progress_flag);
    MemberFields f = member_fields(file);
    EXPECT_EQ(f.method, "-lh0-");
    EXPECT_EQ(f.packed_size, 5000u);
    EXPECT_EQ(f.data, source);
    EXPECT_EQ(file.size(), f.header_size + 2 + 5000 + 1);

    Bytes empty_file = compress({});
    MemberFields e = member_fields(empty_file);
    EXPECT_EQ(e.method, "-lh0-");
    EXPECT_EQ(e.packed_size, 0u);
    EXPECT_EQ(e.original_size, 0u);
    EXPECT_EQ(empty_file.size(), e.header_size + 2 + 1);
    EXPECT_EQ(out_text(), "Adding src.bin  100.0%\nAdding src.bin  0.0%\n");
    EXPECT_EQ(expand(empty_file), Bytes{});
}

TEST_F(MemberFiles, HeaderCarriesStoredNameAndLoadAddress)
{
    codec_settings.load_address_text = "40a4:0";
    std::string stored_name = "ABCDEFGHIJ";
    std::filesystem::create_directory("sub");
    write_file("sub/a-rather-long-source-path.bin", member_test::text_bytes(2000));
    std::string source = "sub/a-rather-long-source-path.bin";
    compress_member(source, member_progress_flag, &stored_name);
    Bytes file = read_file("bios.rom");
    ASSERT_GT(file.size(), 40u);
    EXPECT_EQ(file[0], 35);
    EXPECT_EQ(file[member_field::name_length], 10);
    EXPECT_EQ(header_checksum(file.data() + 2, 35), file[1]);
    EXPECT_EQ(Bytes(file.begin() + 15, file.begin() + 21), (Bytes{0x00, 0x00, 0xA4, 0x40, 0x20, 0x01}));
    EXPECT_EQ(std::string(file.begin() + 22, file.begin() + 32), "ABCDEFGHIJ");
    EXPECT_EQ(Bytes(file.begin() + 34, file.begin() + 37), (Bytes{0x20, 0x00, 0x00}));
    EXPECT_EQ(out_text().rfind("Adding ABCDEFGHIJ ", 0), 0u);
}

TEST_F(MemberFiles, MemberFileIsReplacedAndNoTemporaryFileRemains)
{
    write_file("bios.rom", Bytes(100, 0xEE));
    Bytes source = member_test::rom_like_bytes(20000);
    Bytes file = compress(source);
    EXPECT_EQ(member_fields(file).original_size, 20000u);
    codec_settings.member_file_name = "other.rom";
    std::string path = "src.bin";
    compress_member(path, member_progress_flag);
    EXPECT_EQ(read_file("other.rom"), file);
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom", "other.rom", "src.bin"}));
}

TEST_F(MemberFiles, MissingSourceEmptiesThePathAndLeavesTheMemberFile)
{
    write_file("bios.rom", Bytes{1, 2, 3});
    std::string source = "absent.bin";
    compress_member(source, member_progress_flag);
    EXPECT_EQ(source, "");
    EXPECT_EQ(err_text(), "Can't open absent.bin\n");
    EXPECT_EQ(out_text(), "");
    EXPECT_EQ(read_file("bios.rom"), (Bytes{1, 2, 3}));
    temp_member_cleanup();
    EXPECT_EQ(directory_names(), (std::vector<std::string>{"bios.rom"}));
}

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

TEST_F(MemberFiles, MethodsFourAndFiveDecodeZeroCopiesOthersAreUnknown)
{
    Bytes source = member_test::text_bytes(12000);
    MemberSpec fields = compressed_spec(compress(source));
    ASSERT_EQ(fields.method, "-lh5-");
    fields.method = "-lh4-";
    EXPECT_EQ(expand(make_member(fields)), source);

    struct Unknown {
        std::string method;
        const char* message;
    };
    const Unknown unknown[] = {{"-lh6-", "Unknown method: 54\n"},
                               {"-lh1-", "Unknown method: 49\n"},
                               {std::string("-lh\0-", 5), "Unknown method: 0\n"},
                               {"-lz5-", "Unknown method: 53\n"},
                               {"-lh5 ", "Unknown method: 53\n"}};
    for (const Unknown& u : unknown) {
        SCOPED_TRACE(u.message);
        std::fclose(console);
        console = std::tmpfile();
        set_output_streams(standard_output, console);
        fields.method = u.method;
        write_file("original.tmp", Bytes{9, 9, 9});
        EXPECT_EQ(expand(make_member(fields)), Bytes{});
        EXPECT_EQ(err_text(), u.message);
    }

    MemberSpec stored;
    stored.data = member_test::random_bytes(9000, 2);
    stored.data_crc = member_test::crc_of(stored.data);
    EXPECT_EQ(expand(make_member(stored)), stored.data);
}

TEST_F(MemberFiles, MemberFileWithoutMemberExpandsToNothing)
{
    write_file("original.tmp", Bytes{1});
    codec_settings.member_file_name = "empty.rom";
    write_file("empty.rom", Bytes{0, 0x55});
    EXPECT_EQ(expand_member(), ExpandOutcome::no_member);
    EXPECT_EQ(read_file("original.tmp"), Bytes{});
}

TEST_F(MemberFiles, CrcMismatchWarnsAndStillExpands)
{
    MemberSpec fields;
    fields.data = Bytes{'a', 'b', 'c'};
    fields.data_crc = 0x1234;
    EXPECT_EQ(expand(make_member(fields)), fields.data);
    EXPECT_EQ(err_text(), "Warning: bios.rom: CRC 9738, header says 1234\n");
}

TEST_F(MemberFiles, ExpansionCanGoToAnotherFile)
{
    Bytes source = member_test::machine_code(40000);
    write_file("bios.rom", compress(source));
    EXPECT_EQ(expand_member("copy.bin"), ExpandOutcome::expanded);
    EXPECT_EQ(read_file("copy.bin"), source);
    EXPECT_FALSE(path_exists("original.tmp"));
}

// A seeded mix of sizes and kinds, each compressed and expanded again.
TEST_F(MemberFiles, SeededRandomRoundTrips)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 40; ++round) {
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
                b = static_cast<std::uint8_t>("abcab"[random() % 5] + (random() % 16 == 0 ? 1 : 0));
            }
        }
        }
        SCOPED_TRACE("round " + std::to_string(round) + " size " + std::to_string(size));
        Bytes file = compress(source, random() % 8 == 0 ? member_store_flag : 0);
        ASSERT_EQ(expand(file), source);
    }
}

}  // namespace
