#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/byte_order.h"
#include "reports/listing.h"
#include "support/fixtures.h"
#include "support/microcode_fixtures.h"

namespace {

// Stands before the rows of a complete listing, so the tests spell out just the rows.
const std::string listing_title =
    "\n              ********    image.bin BIOS component ********\n\n"
    " No. Item-Name         Original-Size   Compressed-Size Original-File-Name \n" +
    std::string(80, '=') + "\n";

// 80 bytes long. The header grows with the name, which makes the span 0x200 + 25 + 80 + 3 = 0x26C.
const std::string long_name = "group-rom-with-a-long-stored-name-that-runs-past-the-sixty-four-header-bytes.bin";

// Sets both sizes freely: the data is a pattern labelled "-lh5-", not a packed stream. That suits
// tests that print header fields, but the member isn't meant to be expanded.
Bytes compressed_member(std::uint16_t segment, std::uint32_t packed, std::uint32_t original, const std::string& name)
{
    MemberSpec fields;
    fields.segment = segment;
    fields.name = name;
    fields.method = "-lh5-";
    fields.data = pattern_bytes(packed, 9);
    fields.original_size = original;
    return make_member(fields);
}

// 128 KiB, system BIOS member at 0, components from 0x10000 up to area_end 0x1A000.
Bytes small_image_with_bios_at_zero()
{
    Bytes image = blank_image(0x20000);
    put_member(image, 0, make_stored_member(system_bios_segment, 0x4000, "system.bin", 3));
    // The marker's 0xA000 counts from 0x10000, the top 64 KiB of this image, and gives the
    // area_end 0x1A000.
    put_boot_marker(image, 0x1F000, 0xF000, 0xA000);
    return image;
}

// Lists the image that load_image has set up. What the listing says is first gathered in said and
// then shown, so output() has the text only after list() has returned.
struct ListingTest : ReportTest {
    ListingTotals list()
    {
        MicrocodeCapture microcode;
        Outcome said;
        ListingTotals totals = list_components(image, layout, "image.bin", microcode, said);
        show(said);
        return totals;
    }
};

TEST_F(ListingTest, SmallImageWithSystemBiosAtZeroListsEveryMemberUpToFreeSpace)
{
    Bytes bytes = small_image_with_bios_at_zero();
    std::uint32_t p = 0x10000;
    p = put_member(bytes, p, make_stored_member(0x4000, 0x1000, "logo.bmp"));
    p = put_member(bytes, p, make_stored_member(0x4080, 0x800, "vga.rom"));
    // An original size of six hex digits is wider than its column, and the row must shift to the
    // right instead of cutting digits off.
    put_member(bytes, p, compressed_member(0x402B, 0x200, 0x123456, long_name));
    load_image(bytes);

    ListingTotals totals = list();

    EXPECT_EQ(output(), listing_title +
                            "  0. System BIOS       04000h(16.00K)  10000h(64.00K)  system.bin\n"
                            "  1. LOGO BitMap       01000h(4.00K)   01024h(4.04K)   logo.bmp\n"
                            "  2. VGA ROM[1]        00800h(2.00K)   00823h(2.03K)   vga.rom\n"
                            // The whole name, wrapped by the 80-column console after column 80.
                            "  3. GROUP ROM[ 2]     123456h(1165.08K) 0026Ch(0.61K) group-rom-with-a-long-sto\n"
                            "red-name-that-runs-past-the-sixty-four-header-bytes.bin\n");
    // The system BIOS counts with the whole distance to the first component, 0x10000, though its
    // data is only 0x4000 bytes long.
    EXPECT_EQ(totals.system_bios_span, 0x10000u);
    EXPECT_EQ(totals.listed_total, 0x10000u + 0x1024 + 0x823 + 0x26C);
}

// Here the components come first and the system BIOS stands at 0x20000, yet it is still row 0. The
// segment 0x8000 belongs to no known item, so its row shows the address.
TEST_F(ListingTest, ImageWithComponentsFromZeroShowsSystemBiosFromTopBaseAndEndsAtNonMember)
{
    Bytes bytes = image_components_at_zero(0x40000);
    std::uint32_t p = 0;
    p = put_member(bytes, p, make_stored_member(0x4003, 0x3000, "acpi.bin"));
    p = put_member(bytes, p, make_stored_member(0x4086, 0x1800, "pci.rom"));
    p = put_member(bytes, p, make_stored_member(0x40A4, 0x600, "isa.rom"));
    MemberSpec other;
    other.segment = 0x8000;
    other.offset = 0x0010;
    other.name = "other.bin";
    other.data = pattern_bytes(0x100, 4);
    p = put_member(bytes, p, make_member(other));
    // Capitals pass the first-member search of a large image but are no member of the chain.
    MemberSpec capitals;
    capitals.method = "-LH0-";
    capitals.name = "capital.bin";
    capitals.data = pattern_bytes(0x10, 5);
    put_member(bytes, p, make_member(capitals));
    load_image(bytes);

    ListingTotals totals = list();

    EXPECT_EQ(output(), listing_title +
                            "  0. System BIOS       04000h(16.00K)  10000h(64.00K)  system.bin\n"
                            "  1. ACPI table        03000h(12.00K)  03024h(12.04K)  acpi.bin\n"
                            "  2. PCI driver[A]     01800h(6.00K)   01823h(6.03K)   pci.rom\n"
                            "  3. ISA ROM[1]        00600h(1.50K)   00623h(1.53K)   isa.rom\n"
                            "  4. Other(8000:0010)  00100h(0.25K)   00125h(0.29K)   other.bin\n");
    // The member with the capitals adds nothing, because the walk ends in front of it.
    EXPECT_EQ(totals.listed_total, 0x10000u + 0x3024 + 0x1823 + 0x623 + 0x125);
}

TEST_F(ListingTest, LargeImageShowsSystemBiosSpanPlusOneAndStopsAtAreaEndReserve)
{
    // System BIOS span 0x1E000 at chain_origin 0x40000; the components start 0x1E001 after it.
    Bytes bytes = blank_image(0x80000);
    // Header and end byte take 25 + 10 + 3 = 38 bytes with this name, so the member ends at
    // 0x5E000, one byte before the components.
    put_member(bytes, 0x40000, make_stored_member(system_bios_segment, 0x1E000 - 38, "system.bin", 3));
    put_boot_marker(bytes, 0x7F000, 0x6000, 0xE000);  // area_end 0x7E000
    // One member that ends exactly 64 bytes below area_end; the member behind it is not listed.
    std::uint32_t p = put_member(bytes, 0x5E001, make_stored_member(0x4100, 0x1FF9B, "fill.bin"));
    ASSERT_EQ(p, 0x7E000u - 0x40);
    put_member(bytes, p, make_stored_member(0x4000, 0x4, "past.bin"));
    load_image(bytes);
    // Guards the setup: with another area_start, the spans expected below would be wrong for a
    // reason outside the listing.
    ASSERT_EQ(layout.area_start, 0x5E001u);

    ListingTotals totals = list();

    EXPECT_EQ(output(), listing_title +
                            "  0. System BIOS       1DFDAh(119.96K) 1E001h(120.00K) system.bin\n"
                            "  1. XGROUP CODE       1FF9Bh(127.90K) 1FFBFh(127.94K) fill.bin\n");
    EXPECT_EQ(totals.system_bios_span, 0x1E001u);
    EXPECT_EQ(totals.listed_total, 0x1E001u + 0x1FFBF);
}

// What stands behind a first member at 0x10000 of the small image decides whether a second row
// follows.
struct ChainEndCase {
    // The second member's bytes and position, and whether a row for it must appear.
    const char* what;
    std::uint32_t second_position;
    Bytes second;
    bool listed;
};

TEST_F(ListingTest, ChainEndsAtFreeSpaceNonMemberDamagedHeaderAndAreaEndReserve)
{
    Bytes second = make_stored_member(0x4002, 0x10, "second.bin");
    MemberSpec oversized;
    oversized.name = "second.bin";
    oversized.method = "-lh5-";
    oversized.data = pattern_bytes(0x10, 6);
    Bytes damaged = make_member(oversized);
    // Offset 7 is the packed size. 0x00100000 is 1 MiB, eight times the size of the image.
    write_le32(damaged.data() + 7, 0x00100000);  // its span passes the end of the image
    Bytes free_size = second;
    write_le32(free_size.data() + 7, 0xFFFFFFFF);
    Bytes not_lh = second;
    // Byte 3 is the l of "-lh0-", so the method no longer begins with the small letters looked
    // for.
    not_lh[3] = 'L';

    // The last two cases differ by one byte. The member is 54 bytes long and would fit below
    // area_end in both, so it is its start that decides: 65 bytes below is listed, 64 is not.
    const ChainEndCase cases[] = {
        {"member", 0x11000, second, true},
        {"size field 0xFFFFFFFF", 0x11000, free_size, false},
        {"method not -lh", 0x11000, not_lh, false},
        {"span past the end of the image", 0x11000, damaged, false},
        {"65 bytes below area_end", 0x1A000 - 65, second, true},
        {"64 bytes below area_end", 0x1A000 - 64, second, false},
    };
    for (const ChainEndCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = small_image_with_bios_at_zero();
        // Sized so that the first member ends exactly at second_position; 34 + 3 is what header
        // and end byte take with the name "first.bin". For 0x11000 that leaves 0xFDB data bytes.
        std::uint32_t first_size = c.second_position - 0x10000 - (34 + 3);
        put_member(bytes, 0x10000, make_stored_member(0x4000, first_size, "first.bin"));
        put_member(bytes, c.second_position, c.second);
        load_image(bytes);
        // Clears what earlier cases printed, so the searches below see the text of this case
        // alone.
        discard_output();

        ListingTotals totals = list();

        std::string text = output();
        EXPECT_NE(text.find("  1. LOGO BitMap     "), std::string::npos);
        EXPECT_EQ(text.find("  2. EPA pattern       00010h(0.02K)   00036h(0.05K)   second.bin\n") != std::string::npos,
                  c.listed);
        // Looks for the bare name as well, so that a row in some other form can't pass as no row.
        EXPECT_EQ(text.find("second.bin") != std::string::npos, c.listed);
        // The first member fills the distance between the two positions, and the second adds 0x10
        // + 38 = 0x36 if listed.
        std::uint32_t expected_total = 0x10000u + (c.second_position - 0x10000) + (c.listed ? 0x36u : 0);
        EXPECT_EQ(totals.listed_total, expected_total);
    }
}

// Names are padded to 16 characters, which keeps the size columns in line. Numbered items count
// from the start of their range: 0x4044 - 0x4029 = 27 gives GROUP ROM[27]. Segments just outside a
// range must fall back to Other with the full address, and an offset of 0x4080 under segment 0
// isn't mistaken for a VGA ROM.
TEST(ItemName, FixedSegmentsAndBothSidesOfEveryRange)
{
    struct Case {
        std::uint16_t segment;
        std::uint16_t offset;
        const char* name;
    };
    const Case cases[] = {
        {0x4000, 0, "LOGO BitMap     "},
        {0x4001, 0, "CPU micro code  "},
        {0x4002, 0, "EPA pattern     "},
        {0x4003, 0, "ACPI table      "},
        {0x4004, 0, "VSA driver      "},
        {0x4005, 0, "HPM ROM         "},
        {0x4006, 0, "HPC ROM         "},
        {0x4007, 0, "VRS ROM         "},
        {0x4008, 0, "FNT0 ROM        "},
        {0x4009, 0, "FNT1 ROM        "},
        {0x400A, 0, "FNT2 ROM        "},
        {0x400B, 0, "FNT3 ROM        "},
        {0x400C, 0, "FNT4 ROM        "},
        {0x400D, 0, "FNT5 ROM        "},
        {0x400E, 0, "YGROUP ROM      "},
        {0x400F, 0, "MIB ROM         "},
        {0x4010, 0, "EPA1 ROM        "},
        {0x4011, 0, "LOGO1 ROM       "},
        {0x4012, 0, "OEM0 CODE       "},
        {0x4013, 0, "OEM1 CODE       "},
        {0x4014, 0, "OEM2 CODE       "},
        {0x4015, 0, "OEM3 CODE       "},
        {0x4016, 0, "OEM4 CODE       "},
        {0x4017, 0, "OEM5 CODE       "},
        {0x4018, 0, "OEM6 CODE       "},
        {0x4019, 0, "OEM7 CODE       "},
        {0x401A, 0, "EPA2 ROM        "},
        {0x401B, 0, "EPA3 ROM        "},
        {0x401C, 0, "EPA4 ROM        "},
        {0x401D, 0, "EPA5 ROM        "},
        {0x401E, 0, "EPA6 ROM        "},
        {0x401F, 0, "EPA7 ROM        "},
        {0x4020, 0, "LOGO2 ROM       "},
        {0x4021, 0, "LOGO3 ROM       "},
        {0x4022, 0, "LOGO4 ROM       "},
        {0x4023, 0, "LOGO5 ROM       "},
        {0x4024, 0, "LOGO6 ROM       "},
        {0x4025, 0, "LOGO7 ROM       "},
        {0x4026, 0, "Flash ROM       "},
        {0x4027, 0, "NNOPROM         "},
        {0x4028, 0, "ROS ROM         "},
        {0x407F, 0, "XGROUP CODE     "},
        {0x4100, 0, "XGROUP CODE     "},
        // The ranges, each from both sides of its ends.
        {0x4029, 0, "GROUP ROM[ 0]   "},
        {0x402B, 0, "GROUP ROM[ 2]   "},
        {0x4044, 0, "GROUP ROM[27]   "},
        {0x4045, 0, "Other(4045:0000)"},
        {0x407E, 0x12, "Other(407E:0012)"},
        {0x4080, 0, "VGA ROM[1]      "},
        {0x4085, 0, "VGA ROM[6]      "},
        {0x4086, 0, "PCI driver[A]   "},
        {0x409F, 0, "PCI driver[Z]   "},
        {0x40A0, 0, "ISA ROM[A]      "},
        {0x40A3, 0, "ISA ROM[D]      "},
        {0x40A4, 0, "ISA ROM[1]      "},
        {0x40A6, 0, "ISA ROM[3]      "},
        {0x40A7, 0, "Other(40A7:0000)"},
        {0x40FF, 0, "Other(40FF:0000)"},
        {0x4101, 0, "Other(4101:0000)"},
        {0x8000, 0, "Other(8000:0000)"},
        {0x0000, 0x4080, "Other(0000:4080)"},
        {0xC080, 0, "Other(C080:0000)"},
        {0x5000, 0xFFFF, "Other(5000:FFFF)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(item_name(c.segment, c.offset), c.name) << std::hex << c.segment;
    }
}

TEST(SizeField, HexadecimalHalvesAndSinglePrecisionKilobytes)
{
    struct Case {
        std::uint32_t value;
        bool leading_blanks;
        const char* text;
    };
    const Case cases[] = {
        {0x1A2B3, false, "1A2B3h(104.67K)"},
        {0x123, false, "00123h(0.28K)"},
        {0x123, true, "  00123h(0.28K)"},
        {0, false, "00000h(0.00K)"},
        {0x100000, false, "100000h(1024.00K)"},
        {0xFFFFFF00, false, "FFFFFF00h(4194303.75K)"},
        {0x80000000, true, "  80000000h(2097152.00K)"},
        {0xFFFFFFFF, true, "  FFFFFFFFh(4194304.00K)"},
        // 1048576.098 KiB: single precision rounds it to 1048576.125 before printing.
        {0x40000064, false, "40000064h(1048576.12K)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(size_field(c.value, c.leading_blanks), c.text) << std::hex << c.value;
    }
}

}  // namespace
