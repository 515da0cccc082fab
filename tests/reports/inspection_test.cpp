// The facts of an image as inspect_image finds them and as inspection_json writes them: images
// of the three layouts built by the fixture builder, and a table of damaged images, each with
// the problem that must be named, its position and its member.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "lzh/codec.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "support/fixtures.h"
#include "support/json_reader.h"
#include "support/microcode_fixtures.h"

namespace {

// Works on its own copy of the image and returns it, so callers must use the result. The layout
// has to be found first because fix_image_checksums works from it. GoogleTest's ASSERT macros need
// a void function, so a layout that isn't found is only recorded by EXPECT and the call goes on.
Bytes with_fixed_checksums(Bytes image)
{
    ImageLayout layout;
    EXPECT_EQ(find_image_layout(image, layout), LayoutStatus::found);
    fix_image_checksums(image, layout);
    return image;
}

// A member compressed by the program's own packer.
Bytes compressed_member(std::uint16_t segment, const std::string& name, std::uint32_t size)
{
    Bytes data(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>("component text, compressed "[i % 27] ^ (i / 512));
    }
    if (segment >= 0x4080 && segment <= 0x40A7) {
        seal_option_rom(data);
    }
    CompressRequest request{data, name, LoadAddress{segment, 0}};
    CompressedMember member = compress_to_member(request);
    EXPECT_FALSE(member.stored);
    return member.bytes;
}

// The header sum of the member at position made to hold again after a damage.
void reseal_header(Bytes& image, std::uint32_t position)
{
    // The sum covers as many bytes as the header's own size byte says, counted from the method
    // field. That byte must therefore be intact, and the call has to come after the last change to
    // a header field.
    std::uint8_t size = image[position + member_field::header_size];
    image[position + member_field::header_sum] = header_checksum(image.data() + position + member_field::method, size);
}

// A builder with the results expected from its image. The image is built anew at each call, so
// damage done in one test can't reach another.
struct Layout {
    const char* name;
    std::function<Bytes()> build;
    std::uint32_t first_member;
    std::uint32_t area_end;
    std::uint32_t system_bios;
    bool free_space_erased;  // the large image keeps its checksum pair at 0x76FFE, in the free space
};

// The order matters, because later tests take the large layout as layouts[2]. Area ends follow
// from the builder's last argument where one is given: 0xE000 in the top 64 KiB of a 0x80000-byte
// image is 0x70000 + 0xE000 = 0x7E000.
const Layout layouts[] = {
    {"bios_at_zero", [] { return image_bios_at_zero(0x20000, 0xA000); }, 0x10000, 0x1A000, 0, true},
    {"components_at_zero", [] { return image_components_at_zero(0x40000); }, 0, 0x20000, 0x20000, true},
    {"large", [] { return image_large(0x80000, 0x40000, 0x6000, 0xE000); }, 0x50000, 0x7E000, 0x40000, false},
};

// An image and the places where its members were put: positions holds them in chain order, so
// positions[0] belongs to row 1, and chain_end is the first byte behind the last member.
struct BuiltImage {
    Bytes image;
    std::vector<std::uint32_t> positions;
    std::uint32_t chain_end = 0;
};

// Puts the same three members into any of the layouts, starting where that layout's compressed
// area starts.
BuiltImage image_with_members(const Layout& layout)
{
    BuiltImage built;
    built.image = layout.build();
    std::uint32_t p = layout.first_member;
    // One packed member stands between two stored ones, so the walk has to pass both kinds.
    // put_member returns the position right behind what it wrote, which leaves no gap between the
    // members; a gap would end the chain early.
    for (const Bytes& member :
         {make_stored_member(0x4000, 0x900, "logo.bmp", 4), compressed_member(0x4080, "vga.rom", 0x3000),
          make_stored_member(0x4012, 0x400, "oem0.bin", 5)}) {
        built.positions.push_back(p);
        p = put_member(built.image, p, member);
    }
    built.chain_end = p;
    // Comes after the last member, since every byte written before could change the sums.
    built.image = with_fixed_checksums(built.image);
    return built;
}

TEST(Inspection, EveryLayoutWalksToFreeSpaceWithEveryMemberChecked)
{
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        BuiltImage built = image_with_members(layout);
        ImageInspection inspection = inspect_image(built.image);

        ASSERT_EQ(inspection.status, LayoutStatus::found);
        EXPECT_EQ(inspection.layout.area_start, layout.first_member);
        EXPECT_EQ(inspection.layout.area_end, layout.area_end);
        ASSERT_TRUE(inspection.system_bios.has_value());
        EXPECT_EQ(inspection.system_bios->position, layout.system_bios);
        EXPECT_EQ(inspection.system_bios->kind, "System BIOS");
        ASSERT_EQ(inspection.members.size(), 3u);
        const char* kinds[] = {"LOGO BitMap", "VGA ROM[1]", "OEM0 CODE"};
        const char* methods[] = {"-lh0-", "-lh5-", "-lh0-"};
        for (std::size_t i = 0; i < 3; ++i) {
            const InspectedMember& member = inspection.members[i];
            EXPECT_EQ(member.row, i + 1);
            EXPECT_EQ(member.position, built.positions[i]);
            EXPECT_EQ(member.kind, kinds[i]);
            EXPECT_EQ(member.method, methods[i]);
            EXPECT_EQ(member.expansion, ExpansionEnd::expanded);
            EXPECT_EQ(member.expanded_size, member.header.original_size);
            EXPECT_EQ(member.found_crc, member.header.data_crc);
            EXPECT_TRUE(member.listed);
        }
        EXPECT_EQ(inspection.chain_end.entry, ChainEntry::free_space);
        EXPECT_EQ(inspection.free_space.position, built.chain_end);
        EXPECT_EQ(inspection.free_space.size, layout.area_end - built.chain_end);
        EXPECT_EQ(inspection.free_space.erased, layout.free_space_erased);
        EXPECT_TRUE(inspection.checksum_state.word_holds);
        for (const InspectionProblem& problem : inspection.problems) {
            ADD_FAILURE() << problem_words(problem);
        }
    }
}

// 512 KiB, large layout: the pair outside the word's range, a VGA ROM in the boot block's room,
// a microcode record in the boot block and one in a member, a member with unprintable name bytes.
struct Reported {
    // The image with the positions that depend on member lengths. They are recorded while
    // building, so the test needn't repeat the header arithmetic.
    Bytes image;
    std::uint32_t logo = 0;
    std::uint32_t microcode = 0;
    std::uint32_t odd_name = 0;
    std::uint32_t free_space = 0;
};

// Lays out the top of the image without overlap: the VGA ROM fills 0x7C010 to 0x7E010, the
// checksum word is at 0x7E054, the microcode record fills 0x7E800 to 0x7F000 and the marker stands
// at 0x7F800. Anything added here has to keep clear of those places.
Reported reported_image()
{
    Reported r;
    r.image = image_large(0x80000, 0x40000, 0x6000, 0xC000);
    // The last argument leads to the microcode area: 0xE807 gives 0xE800 in the 64 KiB block 7, so
    // 0x7E800, where a record is put below.
    put_boot_marker(r.image, 0x7F800, 0x6000, 0xC000, 0xE807);
    r.logo = 0x50000;
    r.microcode = put_member(r.image, r.logo, make_stored_member(0x4000, 0x900, "logo.bmp", 4));
    MemberSpec microcode;
    microcode.segment = 0x4001;
    microcode.name = "cpucode.bin";
    // The processor record takes 0x800 bytes, which is why the test expects the bridge record at
    // offset 0x800 of the expanded member.
    microcode.data = concatenated({processor_record(0x04, 0x22, 0x0622), bridge_record(BridgeRecordSpec{})});
    r.odd_name = put_member(r.image, r.microcode, make_member(microcode));
    // The length 5 is given so that the count of name bytes is explicit: 61 01 22 62 E9, the bytes
    // that name_hex must show.
    r.free_space = put_member(r.image, r.odd_name, make_stored_member(0x4100, 0x10, std::string("a\x01\"b\xE9", 5), 6));
    std::memcpy(r.image.data() + 0x7C000, "BtBkVgaRom", 10);
    put_bytes(r.image, 0x7C010, make_option_rom(0x10));
    put_bytes(r.image, 0x7E800, processor_record(0x10, 0x11, 0x0611));
    // Last step, after the members, the ROM and the records are in place.
    r.image = with_fixed_checksums(r.image);
    return r;
}

// Writes the inspection as JSON, parses that text again and compares single values with the built
// image. Errors of the writer, such as a wrong key or broken nesting, show up as well as errors of
// the inspection.
TEST(InspectionJson, ReadsBackAsTheFactsOfTheImage)
{
    Reported r = reported_image();
    std::optional<JsonValue> json = parse_json(inspection_json(inspect_image(r.image), "test"));
    ASSERT_TRUE(json.has_value());
    const JsonValue& j = *json;

    EXPECT_EQ(json_number(j, "schema"), 1);
    EXPECT_EQ(json_number(j, "image_size"), 0x80000);
    EXPECT_EQ(json_text(j, "layout.status"), "found");
    // The last 0x20000 bytes start here: 0x80000 - 0x20000 = 0x60000.
    EXPECT_EQ(json_number(j, "layout.top_base"), 0x60000);
    EXPECT_EQ(json_number(j, "layout.boot_marker.position"), 0x7F800);
    EXPECT_EQ(json_number(j, "layout.area_start"), 0x50000);
    // The marker's 0xC000 counts within the top 64 KiB: 0x70000 + 0xC000. The checksum block
    // follows in the same way from 0x6000.
    EXPECT_EQ(json_number(j, "layout.area_end"), 0x7C000);
    EXPECT_EQ(json_number(j, "layout.chain_origin"), 0x40000);
    EXPECT_EQ(json_number(j, "layout.checksum_block"), 0x76000);
    EXPECT_FALSE(json_true(j, "layout.banked_boot_block"));
    EXPECT_EQ(json_number(j, "system_bios.position"), 0x40000);
    EXPECT_EQ(json_number(j, "system_bios.load_segment"), 0x5000);

    ASSERT_EQ(json_count(j, "members"), 3u);
    EXPECT_EQ(json_number(j, "members.0.position"), r.logo);
    // A span includes header and end byte, so it is larger than packed_size and leads exactly to
    // the next member.
    EXPECT_EQ(json_number(j, "members.0.span"), r.microcode - r.logo);
    EXPECT_EQ(json_text(j, "members.0.method"), "-lh0-");
    EXPECT_EQ(json_number(j, "members.0.packed_size"), 0x900);
    EXPECT_EQ(json_number(j, "members.0.original_size"), 0x900);
    EXPECT_EQ(json_text(j, "members.0.kind"), "LOGO BitMap");
    EXPECT_EQ(json_text(j, "members.0.name"), "logo.bmp");
    EXPECT_EQ(json_text(j, "members.0.load_address"), "4000:0000");
    EXPECT_EQ(json_text(j, "members.1.kind"), "CPU micro code");
    EXPECT_EQ(json_text(j, "members.2.kind"), "XGROUP CODE");
    // The readable name writes unprintable bytes as \x and two hex digits but leaves the quote as
    // it is, once the JSON escaping is undone. The hex form beside it keeps the bytes without any
    // escaping.
    EXPECT_EQ(json_text(j, "members.2.name"), "a\\x01\"b\\xE9");
    EXPECT_EQ(json_text(j, "members.2.name_hex"), "61012262e9");
    for (std::size_t i = 0; i < 3; ++i) {
        std::string m = "members." + std::to_string(i) + ".";
        EXPECT_EQ(json_number(j, m + "row"), static_cast<std::int64_t>(i + 1));
        // Stored and computed values are compared with each other, so the test needs no checksum
        // constants that would change with the fixture data.
        EXPECT_EQ(json_number(j, m + "header_sum.stored"), json_number(j, m + "header_sum.computed"));
        EXPECT_EQ(json_number(j, m + "data_crc.stored"), json_number(j, m + "data_crc.found"));
        EXPECT_EQ(json_text(j, m + "expansion"), "expanded");
    }

    EXPECT_EQ(json_text(j, "chain_end.entry"), "free_space");
    EXPECT_EQ(json_number(j, "free_space.position"), r.free_space);
    EXPECT_EQ(json_number(j, "free_space.size"), 0x7C000 - r.free_space);
    // 0xFFE bytes into the checksum block: 0x76000 + 0xFFE.
    EXPECT_EQ(json_number(j, "checksums.byte_pair.position"), 0x76FFE);
    EXPECT_TRUE(json_true(j, "checksums.byte_pair.checkable"));
    EXPECT_TRUE(json_true(j, "checksums.byte_pair.holds"));
    EXPECT_EQ(json_number(j, "checksums.word.position"), 0x7E054);
    // The word that holds is the one a recomputation would write, so both values must agree.
    EXPECT_EQ(json_number(j, "checksums.word.stored"), json_number(j, "checksums.word.fixed"));
    EXPECT_TRUE(json_true(j, "checksums.word.holds"));
    EXPECT_TRUE(json_true(j, "boot_block_vga.present"));
    EXPECT_EQ(json_number(j, "boot_block_vga.position"), 0x7C010);
    EXPECT_EQ(json_number(j, "boot_block_vga.size"), 0x10 * 512);

    EXPECT_EQ(json_number(j, "microcode.area.position"), 0x7E800);
    ASSERT_EQ(json_count(j, "microcode.area.records"), 1u);
    EXPECT_EQ(json_number(j, "microcode.area.records.0.processor.update_id"), 0x11);
    EXPECT_EQ(json_number(j, "microcode.area.records.0.processor.cpuid"), 0x0611);
    // The package comes from the first argument of processor_record: 0x10 reads as PPGA here, 0x04
    // as SLOT2 in the member below.
    EXPECT_EQ(json_text(j, "microcode.area.records.0.processor.package"), "PPGA");
    EXPECT_EQ(json_number(j, "microcode.member.row"), 2);
    ASSERT_EQ(json_count(j, "microcode.member.records"), 2u);
    EXPECT_EQ(json_text(j, "microcode.member.records.0.processor.package"), "SLOT2");
    // A record is either of the processor or of the bridge kind; the part that doesn't apply is
    // null rather than left out.
    EXPECT_TRUE(j.at("microcode.member.records.0.bridge")->is_null());
    EXPECT_EQ(json_number(j, "microcode.member.records.1.offset"), 0x800);
    EXPECT_EQ(json_number(j, "microcode.member.records.1.bridge.north_bridge"), 0x71908086);
    EXPECT_EQ(json_number(j, "microcode.member.records.1.bridge.cpuid"), 0x0652);

    EXPECT_EQ(json_count(j, "problems"), 0u);
    EXPECT_TRUE(json_true(j, "verified"));
}

// Without the marker the end of the area is taken as 0xB000, counted from the start of the image.
// In this layout the components start at 0x10000, so the area has its end below its start, and
// that must be reported as a problem instead of being walked.
TEST(InspectionJson, WithoutMarkerTheAreaEndsAt0xB000AndThereIsNoBytePair)
{
    Bytes image = image_bios_at_zero(0x20000, 0xA000);
    // Erases the marker that the builder put at 0x1F800. The checksums are recomputed afterwards,
    // so the erased bytes don't add a checksum problem to the one expected.
    std::fill(image.begin() + 0x1F800, image.begin() + 0x1F800 + marker_record_length, 0xFF);
    image = with_fixed_checksums(image);
    std::optional<JsonValue> json = parse_json(inspection_json(inspect_image(image), "test"));
    ASSERT_TRUE(json.has_value());
    EXPECT_FALSE(json_true(*json, "layout.boot_marker.found"));
    // No marker means no checksum block, and without the block there is no place for a byte pair;
    // both are null.
    EXPECT_TRUE(json->at("layout.checksum_block")->is_null());
    EXPECT_TRUE(json->at("checksums.byte_pair")->is_null());
    EXPECT_EQ(json_number(*json, "layout.area_end"), 0xB000);
    ASSERT_EQ(json_count(*json, "problems"), 1u);
    EXPECT_EQ(json_number(*json, "problems.0.position"), 0x10000);
    EXPECT_EQ(json_text(*json, "problems.0.text"), "the compressed area starts at 0x10000, not below its end 0xB000");
}

// 0x10000 bytes are half of the smallest image accepted. The JSON still parses, with an empty
// member list and null checksums, so a reader of it has to allow for both.
TEST(InspectionJson, AnImageTooSmallHasOnlyItsSizeAndTheProblem)
{
    std::optional<JsonValue> json = parse_json(inspection_json(inspect_image(blank_image(0x10000)), "test"));
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json_text(*json, "layout.status"), "too_small");
    EXPECT_EQ(json_count(*json, "members"), 0u);
    EXPECT_TRUE(json->at("checksums")->is_null());
    EXPECT_EQ(json_text(*json, "problems.0.text"),
              "the image holds 0x10000 bytes, fewer than the 0x20000 of a boot block");
    // No member failed a check, yet an image that couldn't be examined must not count as verified.
    EXPECT_FALSE(json_true(*json, "verified"));
}

TEST(InspectionJson, StringsEscapeQuotesBackslashesAndBytesOutsidePrintableAscii)
{
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string(std::string("\n\x01\x7F\xFF", 4)), "\"\\u000a\\u0001\\u007f\\u00ff\"");
    std::optional<JsonValue> back = parse_json(json_string(std::string("x\0y\xE9", 4)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text, std::string("x\0y\xE9", 4));
}

// A stored member from from up to to, so that the chain reaches to.
std::uint32_t fill_chain(Bytes& image, std::uint32_t from, std::uint32_t to)
{
    // The data takes what is left after these 32 bytes. The distance from from to to must be at
    // least that, since the unsigned subtraction would wrap around below it.
    constexpr std::uint32_t overhead = 25 + 4 + 3;  // header and end byte of the name "fill"
    return put_member(image, from, make_stored_member(0x4014, to - from - overhead, "fill"));
}

// A damaged image and the problem that must be named for it.
struct Damage {
    const char* name;
    // Gets the member positions and the chain's end from the built image, so an entry can aim at a
    // field without fixed addresses.
    std::function<void(Bytes& image, const std::vector<std::uint32_t>& members, std::uint32_t free)> apply;
    std::function<std::uint32_t(const std::vector<std::uint32_t>& members, std::uint32_t free)> position;
    // Empty when the problem belongs to the image or the chain and not to a listed member.
    std::optional<unsigned> row;
    std::string text;           // the start of the problem's text
    bool fix_checksums = true;  // after the damage, so that only the damage is named
};

// The large layout of image_with_members: members 1 (stored, 0x900 bytes), 2 (compressed) and
// 3 (stored, 0x400 bytes) from 0x50000; area_end 0x7E000, the pair at 0x76FFE, the word at 0x7E054.
const Damage damages[] = {
    {"header_sum", [](Bytes& i, auto& m, auto) { i[m[0] + member_field::header_sum] ^= 0x5A; },
     [](auto& m, auto) { return m[0]; }, 1u, "header sum 0x"},
    {"stored_data_byte", [](Bytes& i, auto& m, auto) { i[m[2] + 40] ^= 0x01; }, [](auto& m, auto) { return m[2]; }, 3u,
     "data CRC 0x"},
    {"compressed_claims_too_much",
     [](Bytes& i, auto& m, auto) {
         // The claimed size is far beyond what the packed bytes can give. Resealing the header
         // keeps its sum valid, so the size itself is what gets judged.
         write_le32(i.data() + m[1] + member_field::original_size, 0x7FFFFFFF);
         reseal_header(i, m[1]);
     },
     [](auto& m, auto) { return m[1]; }, 2u, "does not expand: Damaged member: it claims more bytes"},
    {"compressed_says_fewer_bytes",
     [](Bytes& i, auto& m, auto) {
         // 0x2000 of the 0x3000 bytes are asked for. Expansion succeeds with the shorter text, and
         // the CRC made over all the bytes shows the difference.
         write_le32(i.data() + m[1] + member_field::original_size, 0x2000);
         reseal_header(i, m[1]);
     },
     [](auto& m, auto) { return m[1]; }, 2u, "data CRC 0x"},
    {"stored_says_more_than_it_holds",
     [](Bytes& i, auto& m, auto) {
         // A stored member can't give 0x500 bytes from the 0x400 it holds, so this fails in
         // expansion and not in the CRC.
         write_le32(i.data() + m[2] + member_field::original_size, 0x500);
         reseal_header(i, m[2]);
     },
     [](auto& m, auto) { return m[2]; }, 3u, "does not expand: "},
    {"packed_size_runs_into_the_next_member",
     [](Bytes& i, auto& m, auto) {
         // The walk steps 0x10 bytes too far and lands inside member 2, where no header starts.
         // The problem is therefore placed at m[1] + 0x10, with no row.
         write_le32(i.data() + m[0] + member_field::packed_size, 0x900 + 0x10);
         reseal_header(i, m[0]);
     },
     [](auto& m, auto) { return m[1] + 0x10; }, std::nullopt,
     "the chain ends in bytes that are neither a member nor free space"},
    {"packed_size_past_the_image",
     [](Bytes& i, auto& m, auto) {
         // A span of over 16 MiB can't fit in the 512 KiB image, so the header isn't taken as a
         // member and gets no row.
         write_le32(i.data() + m[2] + member_field::packed_size, 0x01000000);
         reseal_header(i, m[2]);
     },
     [](auto& m, auto) { return m[2]; }, std::nullopt, "a member header whose span (0x"},
    {"unknown_method",
     [](Bytes& i, auto& m, auto) {
         // Turns "-lh0-" into "-lh7-". The header still passes as one of the chain, so the member
         // keeps its row and only its expansion is refused.
         i[m[2] + member_field::method_kind] = '7';
         reseal_header(i, m[2]);
     },
     [](auto& m, auto) { return m[2]; }, 3u, "method \"-lh7-\" cannot be expanded"},
    {"name_longer_than_its_header",
     [](Bytes& i, auto& m, auto) {
         // The stored name "oem0.bin" has 8 bytes, the number the message gives as what the header
         // holds.
         i[m[2] + member_field::name_length] = 60;
         reseal_header(i, m[2]);
     },
     [](auto& m, auto) { return m[2]; }, 3u, "the name (60 bytes) is longer than its header holds (8)"},
    {"bytes_behind_the_chain", [](Bytes& i, auto&, std::uint32_t free) { std::fill_n(i.begin() + free, 8, 0x00); },
     [](auto&, std::uint32_t free) { return free; }, std::nullopt,
     "the chain ends in bytes that are neither a member nor free space"},
    {"member_past_area_end",
     [](Bytes& i, auto&, std::uint32_t free) {
         // The filler becomes row 4 and tail.bin row 5. Its span is 0x200 + 36 = 0x224, so it ends
         // at 0x7DF00 + 0x224 = 0x7E124. Both members run over checksum positions, so recomputing
         // the sums can alter their data and cause further problems beside the expected one.
         put_member(i, fill_chain(i, free, 0x7DF00), make_stored_member(0x4013, 0x200, "tail.bin"));
     },
     [](auto&, std::uint32_t) { return 0x7DF00u; }, 5u, "ends at 0x7E124, past area_end 0x7E000"},
    {"member_in_the_reserve",
     [](Bytes& i, auto&, std::uint32_t free) {
         // Starts 0x20 bytes below area_end but is only 29 bytes long and ends at 0x7DFFD. It fits
         // into the area, so its start alone breaks the rule.
         put_member(i, fill_chain(i, free, 0x7DFE0), make_stored_member(0x4013, 0, "r"));
     },
     [](auto&, std::uint32_t) { return 0x7DFE0u; }, 5u, "starts in the last 0x40 bytes before area_end 0x7E000"},
    {"checksum_word", [](Bytes& i, auto&, auto) { i[0x7E054] ^= 0x01; }, [](auto&, auto) { return 0x7E054u; },
     std::nullopt, "16-bit checksum word 0x", false},
    {"checksum_byte", [](Bytes& i, auto&, auto) { i[0x76FFE] ^= 0x01; }, [](auto&, auto) { return 0x76FFEu; },
     std::nullopt, "8-bit checksum 0x", false},
};

// Builds a fresh image for each entry, damages it and searches the problems for one with the right
// position, row and text. Other problems may stand beside it, because one damage can have several
// effects.
TEST(InspectionProblems, EachDamageIsNamedAtItsPositionAndMember)
{
    const Layout& large = layouts[2];
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        BuiltImage built = image_with_members(large);
        // Shows that the image had no problem before, so whatever is found later comes from the
        // damage.
        ASSERT_TRUE(inspect_image(built.image).problems.empty());
        damage.apply(built.image, built.positions, built.chain_end);
        // Skipped for the two entries that damage a checksum itself, since recomputing would undo
        // them.
        if (damage.fix_checksums) {
            built.image = with_fixed_checksums(built.image);
        }
        ImageInspection inspection = inspect_image(built.image);
        std::uint32_t position = damage.position(built.positions, built.chain_end);
        bool named = false;
        for (const InspectionProblem& problem : inspection.problems) {
            // rfind with position 0 matches only at the start, so an entry can leave out values
            // that follow, such as the CRC digits. Comparing the optional rows also makes an empty
            // row match only an empty one.
            named = named || (problem.position == position && problem.row == damage.row &&
                              problem.text.rfind(damage.text, 0) == 0);
        }
        // Collected for the failure message, which then shows what was reported instead.
        std::string all;
        for (const InspectionProblem& problem : inspection.problems) {
            all += problem_words(problem) + "\n";
        }
        EXPECT_TRUE(named) << "expected at 0x" << std::hex << position << ": " << damage.text << "\nfound:\n" << all;
        std::optional<JsonValue> json = parse_json(inspection_json(inspection, "test"));
        ASSERT_TRUE(json.has_value());
        // The JSON must carry each problem over, and a single one is enough to withdraw verified.
        EXPECT_EQ(json_count(*json, "problems"), inspection.problems.size());
        EXPECT_FALSE(json_true(*json, "verified"));
    }
}

TEST(InspectionProblems, ADamagedHeaderSumStillHasItsDataExpandedAndChecked)
{
    BuiltImage built = image_with_members(layouts[2]);
    built.image[built.positions[1] + member_field::header_sum] ^= 0x01;
    built.image[built.positions[2] + member_field::header_sum] ^= 0x01;
    built.image[built.positions[2] + 50] ^= 0x01;
    ImageInspection inspection = inspect_image(with_fixed_checksums(built.image));
    ASSERT_EQ(inspection.members.size(), 3u);
    EXPECT_EQ(inspection.members[1].expansion, ExpansionEnd::expanded);
    EXPECT_EQ(inspection.members[1].found_crc, inspection.members[1].header.data_crc);
    EXPECT_EQ(inspection.members[2].expansion, ExpansionEnd::expanded);
    EXPECT_NE(inspection.members[2].found_crc, inspection.members[2].header.data_crc);
}

// Covers both steps of choosing a member: reading the text, then looking the choice up in an
// inspection.
TEST(InspectionChoice, SegmentsInHexAndRowNumbers)
{
    struct Case {
        const char* text;
        bool valid;
        bool by_row;
        unsigned value;
    };
    // Plain text is a segment of up to four hex digits in either case, while # leads a decimal
    // row, so "#12" is twelve. Empty input, a lone #, a sign, a fifth digit or an offset behind
    // the segment gives no choice.
    const Case cases[] = {{"4000", true, false, 0x4000}, {"40a7", true, false, 0x40A7}, {"#0", true, true, 0},
                          {"#12", true, true, 12},       {"", false, false, 0},         {"#", false, false, 0},
                          {"4000:0", false, false, 0},   {"12345", false, false, 0},    {"#x", false, false, 0},
                          {"-1", false, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<MemberChoice> choice = parse_member_choice(c.text);
        ASSERT_EQ(choice.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(choice->by_row, c.by_row);
            // by_row tells which of the two numbers counts.
            EXPECT_EQ(c.by_row ? choice->row : choice->segment, c.value);
        }
    }
    BuiltImage built = image_with_members(layouts[2]);
    ImageInspection inspection = inspect_image(built.image);
    EXPECT_EQ(chosen_member(inspection, MemberChoice{false, 0, 0x4080})->position, built.positions[1]);
    EXPECT_EQ(chosen_member(inspection, MemberChoice{true, 3, 0})->position, built.positions[2]);
    // Row 0 and segment 0x5000 both lead to the system BIOS, which isn't part of the members list.
    EXPECT_EQ(chosen_member(inspection, MemberChoice{true, 0, 0})->position, 0x40000u);
    EXPECT_EQ(chosen_member(inspection, MemberChoice{false, 0, 0x5000})->position, 0x40000u);
    // The image has three members, so row 4 finds nothing. Callers get a null pointer and must
    // check for it before use.
    EXPECT_EQ(chosen_member(inspection, MemberChoice{true, 4, 0}), nullptr);
    EXPECT_EQ(chosen_member(inspection, MemberChoice{false, 0, 0x4001}), nullptr);
}

}  // namespace
