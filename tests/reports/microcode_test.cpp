/*
 * Checks the micro code table as exact text, using images built in memory with update records at
 * known places. The records come from two sources: the image area that the boot marker's microcode
 * word locates, and a microcode member that the component listing captures on its way through the
 * chain. A test therefore builds its bytes, hands them to load_image, and only then asks for the
 * table, normally through table_after_listing. The first record decides between the processor and
 * the bridge heading. Tests that expand or copy a member also check that the directory holds
 * nothing but the image afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "reports/listing.h"
#include "reports/microcode.h"
#include "support/fixtures.h"
#include "support/microcode_fixtures.h"
#include "support/run_program.h"

namespace {

const std::string table_title = "\n                          ** Micro Code Information **\n";
// A column takes 21 characters up to the start of the next, the same as an entry such as "PPGA
// 11   0686  |  ". The fourth column is shorter because a line break replaces its separator.
const std::string processor_header =
    "Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID  |  Update ID  CPUID\n"
    "------------------+--------------------+--------------------+-------------------\n";
const std::string bridge_header =
    "    Bridge ID                          |     Bridge ID                         \n"
    " North    South      Update ID  CPUID  |  North    South      Update ID  CPUID \n"
    "---------------------------------------+----------------------------------------\n";

constexpr std::uint32_t small_area = 0x1B000;  // the marker's bank 0x10000 + word 0xB000

// 128 KiB, system BIOS at 0, marker in the upper bank whose microcode word points at 0x1B000.
Bytes small_image(const Bytes& area_records)
{
    Bytes image = blank_image(0x20000);
    put_member(image, 0, make_stored_member(system_bios_segment, 0x4000, "system.bin", 3));
    put_boot_marker(image, 0x1F000, 0xF000, 0xA000, 0xB000);
    // The records are written after the marker, so they have to end before 0x1F000. With 2048-byte
    // records that leaves room for (0x1F000 - 0x1B000) / 0x800 = 8.
    put_bytes(image, small_area, area_records);
    return image;
}

struct MicrocodeTest : ReportTest {
    // The listing (which captures the microcode member), then the table alone.
    std::string table_after_listing()
    {
        // The order matters: list_components fills the capture that say_microcode_info reads. The
        // listing's own Outcome is never shown, and discard_output drops earlier output, so the
        // returned string holds the table and nothing else.
        MicrocodeCapture capture;
        Outcome listing;
        list_components(image, layout, "image.bin", capture, listing);
        Outcome table;
        say_microcode_info(table, image, layout, capture);
        discard_output();
        show(table);
        return output();
    }
};

// Only the fourth entry of a line brings a line break. With three records the text therefore stops
// after the third separator, trailing blanks included.
TEST_F(MicrocodeTest, ThreeProcessorRecordsShareOneLineWithoutLineBreakAfterTheLast)
{
    load_image(small_image(concatenated({processor_record(0x10, 0x11, 0x0686), processor_record(0x02, 0x12, 0x0695),
                                         processor_record(0x01, 0x13, 0x06A0)})));

    EXPECT_EQ(table_after_listing(),
              table_title + processor_header + "PPGA   11   0686  |  MOBILE 12   0695  |  SLOT1  13   06A0  |  ");
}

// Flags 0x02 and 0x08 both print MOBILE. 0x03 has the bits of SLOT1 and MOBILE set and prints
// SLOT1, so the lower bit wins.
TEST_F(MicrocodeTest, FifthProcessorRecordStartsTheNextLineAndPackageNamesFollowTheFlags)
{
    load_image(small_image(concatenated({processor_record(0x04, 0x21, 0x0611), processor_record(0x08, 0x22, 0x0612),
                                         processor_record(0x03, 0x23, 0x0613), processor_record(0x10, 0x24, 0x0614),
                                         processor_record(0x02, 0x25, 0x0615)})));

    EXPECT_EQ(table_after_listing(),
              table_title + processor_header +
                  "SLOT2  21   0611  |  MOBILE 22   0612  |  SLOT1  23   0613  |  PPGA   24   0614\n"
                  "MOBILE 25   0615  |  ");
}

// The third record differs from the first in its seed alone and still gets its own entry, so equal
// printed fields are not merged. Being the odd one, it ends in a separator without a line break.
TEST_F(MicrocodeTest, BridgeRecordFirstChoosesBridgeLayoutTwoEntriesALine)
{
    BridgeRecordSpec first;
    BridgeRecordSpec second;
    second.north_bridge = 0x12345678;
    second.south_bridge = 0x9ABCDEF0;
    second.update_id = 0x0034;
    second.cpuid = 0x0681;
    second.seed = 3;
    BridgeRecordSpec third;
    third.seed = 4;
    load_image(small_image(concatenated({bridge_record(first), bridge_record(second), bridge_record(third)})));

    EXPECT_EQ(table_after_listing(),
              table_title + bridge_header +
                  "71908086 71108086      0012     0652   | 12345678 9ABCDEF0      0034     0681  \n"
                  "71908086 71108086      0012     0652   | ");
}

TEST_F(MicrocodeTest, RecordWithZeroDateIsSkippedAndTheAreaEndsAtAFreeByte)
{
    // A zero date drops one record without ending the search: 0633 behind it is still printed and
    // takes the second column, with no gap. A record's place starting with 0xFF does end it, so
    // 0644 must not appear.
    ProcessorRecordSpec undated;
    undated.zero_date = true;
    Bytes after_free_byte = processor_record(0x01, 0x44, 0x0644);
    Bytes records = concatenated({processor_record(0x10, 0x31, 0x0631), processor_update_record(undated),
                                  processor_record(0x01, 0x33, 0x0633), Bytes(record_bytes, 0xFF), after_free_byte});
    load_image(small_image(records));

    EXPECT_EQ(table_after_listing(), table_title + processor_header + "PPGA   31   0631  |  SLOT1  33   0633  |  ");
}

struct AreaPositionCase {
    const char* what;
    Bytes image;
    std::uint32_t expected_position;
};

TEST_F(MicrocodeTest, MicrocodeWordLocatesTheAreaInLargeAndSmallImages)
{
    // 512 KiB: the low nibble names bank 6, the rest is the offset in it.
    Bytes large = image_large(0x80000, 0x40000);
    put_boot_marker(large, 0x70100, 0x6000, 0xE000, 0x7A06);
    // 256 KiB with the marker in the upper bank: the whole word is an offset in that bank.
    Bytes small = image_components_at_zero(0x40000);
    put_boot_marker(small, 0x30100, 0xF000, 0xA000, 0x7A06);
    const AreaPositionCase cases[] = {
        {"512 KiB", large, 0x67A00},
        {"256 KiB", small, 0x37A06},
    };
    for (const AreaPositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.image;
        // The record is placed only at the expected position. A word decoded in any other way
        // would miss it, and the PPGA 55 entry would be absent from the output.
        put_bytes(bytes, c.expected_position, processor_record(0x10, 0x55, 0x0655));
        load_image(bytes);
        discard_output();

        Outcome said;
        // An empty capture keeps member records out, so the entry can come only from the image
        // area.
        say_microcode_info(said, image, layout, MicrocodeCapture{});
        show(said);

        EXPECT_EQ(output(), table_title + processor_header + "PPGA   55   0655  |  ");
    }
}

// The image area's record is printed first and the member's four follow in the same column count.
// That makes five entries, so the member's last one opens the second line.
TEST_F(MicrocodeTest, StoredMicrocodeMemberAddsItsRecordsAndLeavesNoWorkFiles)
{
    Bytes bytes = small_image(processor_record(0x10, 0x61, 0x0661));
    MemberSpec member;
    member.segment = 0x4001;
    member.name = "cpucode.bin";
    member.data = concatenated({processor_record(0x01, 0x62, 0x0662), processor_record(0x02, 0x63, 0x0663),
                                processor_record(0x04, 0x64, 0x0664), processor_record(0x10, 0x65, 0x0665)});
    // Four records of 2048 bytes each. The other tests rely on this size when they lay records end
    // to end.
    ASSERT_EQ(member.data.size(), 8192u);
    put_member(bytes, 0x10000, make_member(member));
    load_image(bytes);

    EXPECT_EQ(table_after_listing(),
              table_title + processor_header +
                  "PPGA   61   0661  |  SLOT1  62   0662  |  MOBILE 63   0663  |  SLOT2  64   0664\n"
                  "PPGA   65   0665  |  ");
    // The image is closed before the directory is read. Any file left by the listing or the table
    // would then show up beside image.bin.
    close_image();
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"image.bin"});
}

TEST_F(MicrocodeTest, CompressedMicrocodeMemberIsExpandedAndLeavesNoWorkFiles)
{
    // Six records with update IDs 0x70 to 0x75 and CPUIDs 0x0670 to 0x0675, so the expected text
    // shows both their order and that none is lost in expansion.
    Bytes records;
    for (std::uint8_t id = 0x70; id < 0x76; ++id) {
        ProcessorRecordSpec fields;
        fields.package_flags = 0x10;
        fields.update_id = id;
        fields.cpuid = static_cast<std::uint16_t>(0x0600 + id);
        fields.plain_body = true;  // compressible
        Bytes record = processor_update_record(fields);
        records.insert(records.end(), record.begin(), record.end());
    }
    std::string pack_dir = dir + "/pack";
    std::filesystem::create_directory(pack_dir);
    write_file(pack_dir + "/cpucode.bin", records);
    RunOptions options;
    options.working_directory = pack_dir;
    // Packing runs inside pack_dir, so the plain file names resolve there. The load address 4001:0
    // gives the same segment, 0x4001, that the stored member test uses.
    ProgramResult packed = run_program(QUILX_MEMBER_BINARY, {"pack", "cpucode.bin", "member.bin", "4001:0"}, options);
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    Bytes member = read_file(pack_dir + "/member.bin");
    // Bytes 2 to 6 of an LZH header name the method. Without this check a member that was merely
    // stored would pass the test without exercising expansion.
    ASSERT_EQ(std::string(member.begin() + 2, member.begin() + 7), "-lh5-");
    // The member file (member and end byte) is exactly the member's span in the image.
    std::filesystem::remove_all(pack_dir);

    // The area starts with a free byte and so adds no record; all six entries must come from the
    // member.
    Bytes bytes = small_image(Bytes(record_bytes, 0xFF));
    put_member(bytes, 0x10000, member);
    load_image(bytes);

    EXPECT_EQ(table_after_listing(),
              table_title + processor_header +
                  "PPGA   70   0670  |  PPGA   71   0671  |  PPGA   72   0672  |  PPGA   73   0673\n"
                  "PPGA   74   0674  |  PPGA   75   0675  |  ");
    close_image();
    EXPECT_EQ(directory_entries(dir), std::vector<std::string>{"image.bin"});
}

TEST_F(MicrocodeTest, RecordOfBothFormatsPrintsBothEntries)
{
    // The second argument makes a bridge record that also passes the processor check. Both
    // assertions are needed, since otherwise the test could pass through one format only.
    Bytes dual = bridge_record(BridgeRecordSpec{}, true);
    ASSERT_TRUE(is_processor_update_record(dual.data()));
    ASSERT_TRUE(is_bridge_record(dual.data()));

    Outcome said;
    // Starting at column number 19, the 21 characters of the processor entry lead to 40, the value
    // from which the bridge entry is placed.
    int next = say_microcode_record(said, dual.data(), 19);
    show(said);

    // The processor entry (CPUID from the low word at 12, which the bridge sum fills) moves the
    // column number to 40; the bridge entry then ends past column 40 and is set off by one blank.
    char expected[96];
    std::snprintf(expected, sizeof expected, "SLOT1  12   %04X  |  71908086 71108086      0012     0652 | ",
                  read_le16(dual.data() + 12));
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(next, 80);
}

struct NoAreaCase {
    const char* what;
    // Zero serves as the "no marker" value, so a case cannot ask for a marker at position 0.
    std::uint32_t marker_position;  // 0: no marker at all
};

// With no usable area the table must still appear, with the heading chosen by the member's
// processor record. In the second case the word would start at 0x2FFE0 + 33 = 0x30001, one byte
// past the start of the next bank.
TEST_F(MicrocodeTest, WithoutImageAreaTheProcessorLayoutShowsOnlyTheMemberRecords)
{
    const NoAreaCase cases[] = {
        {"no marker", 0},
        // In the lower bank of a 256 KiB image: the word at 33 would lie in the upper bank.
        {"marker whose microcode word lies beyond its bank", 0x2FFE0},
    };
    for (const NoAreaCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = image_components_at_zero(0x40000);
        // The fixture image already has a marker in its upper bank. It is erased first, since
        // otherwise both cases would find that one.
        std::fill(bytes.begin() + 0x30000 + fixture_marker_distance,
                  bytes.begin() + 0x30000 + fixture_marker_distance + 6, 0xFF);  // the fixture's marker
        if (c.marker_position != 0) {
            put_boot_marker(bytes, c.marker_position, 0xF000, 0xA000, 0xB000);
        }
        // Bridge records where a misplaced image area would be read must not show.
        put_bytes(bytes, 0x2B000, bridge_record(BridgeRecordSpec{}));
        put_bytes(bytes, 0x3B000, bridge_record(BridgeRecordSpec{}));
        MemberSpec member;
        member.segment = 0x4001;
        member.name = "cpucode.bin";
        member.data = processor_record(0x02, 0x81, 0x0681);
        put_member(bytes, 0, make_member(member));
        load_image(bytes);

        EXPECT_EQ(table_after_listing(), table_title + processor_header + "MOBILE 81   0681  |  ");
    }
}

}  // namespace
