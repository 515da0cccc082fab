// The table of component kinds: its kind ids name every segment once and back, its rows agree
// with their slot geometry and LoadAddress texts, and each default input is complete.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "image/component_kinds.h"

namespace {

TEST(KindIds, EverySegmentHasOneIdAndSlotThatLeadBackToIt)
{
    // The counter is wider than 16 bits on purpose: a std::uint16_t would wrap from 0xFFFF to 0
    // and the loop would never end.
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        std::uint16_t segment = static_cast<std::uint16_t>(value);
        MemberKindId kind = kind_id_of_segment(segment);
        ASSERT_TRUE(is_known_kind_id(kind.id)) << std::hex << value;
        // The catch-all id has no way back to a segment, so only its slot, which must be 0, is
        // checked before the round trip is skipped.
        if (kind.id == other_kind_id) {
            EXPECT_EQ(kind.slot, 0u) << std::hex << value;
            continue;
        }
        EXPECT_EQ(segment_of_kind_id(kind.id, kind.slot), segment) << kind.id << " " << kind.slot;
    }
    // And every slot of every kind id is a segment of that id.
    for (const ComponentKind& row : component_kinds) {
        // An alias row is left out because it reads as another row, and that row gets the check
        // itself.
        if (row.kind_id.empty() || row.read_as != no_option) {
            continue;
        }
        for (unsigned slot = 0; slot < range_size(row.segments); ++slot) {
            std::optional<std::uint16_t> segment = segment_of_kind_id(row.kind_id, slot);
            ASSERT_TRUE(segment.has_value()) << row.kind_id << " " << slot;
            MemberKindId back = kind_id_of_segment(*segment);
            EXPECT_EQ(back.id, row.kind_id);
            EXPECT_EQ(back.slot, slot);
        }
        // The slot one past the end must give nothing, even where another kind follows directly:
        // vga covers 0x4080 to 0x4085, six slots, so slot 6 must not come back as 0x4086, which is
        // pci slot 0.
        EXPECT_FALSE(segment_of_kind_id(row.kind_id, range_size(row.segments)).has_value()) << row.kind_id;
    }
}

TEST(KindIds, EndsOfTheRangesAndTheIdsWithoutSegments)
{
    struct Case {
        std::uint16_t segment;
        const char* id;
        unsigned slot;
    };
    // The values sit on both sides of the range ends, and a slot is the distance from the first
    // segment of its range: 0x4045 - 0x4029 = 28 for group, 0x409F - 0x4086 = 25 for pci.
    const Case cases[] = {
        {0x3FFF, "other", 0}, {0x4000, "logo", 0},  {0x4003, "acpi", 0},   {0x4026, "flash", 0},
        {0x4027, "nnoprom", 0}, {0x4028, "ros", 0}, {0x4029, "group", 0},  {0x4045, "group", 28},
        {0x4046, "other", 0}, {0x407F, "xgroup", 0}, {0x4080, "vga", 0},   {0x4085, "vga", 5},
        {0x4086, "pci", 0},   {0x409F, "pci", 25},  {0x40A7, "isa", 7},    {0x40A8, "other", 0},
        {0x4100, "other", 0}, {0x5000, "other", 0},
    };
    for (const Case& c : cases) {
        MemberKindId kind = kind_id_of_segment(c.segment);
        EXPECT_EQ(kind.id, c.id) << std::hex << c.segment;
        EXPECT_EQ(kind.slot, c.slot) << std::hex << c.segment;
    }
    // Being a known id does not imply having a segment: "other" is known but leads to none. Ids
    // are matched by exact case, so "VGA" is unknown.
    EXPECT_TRUE(is_known_kind_id("other"));
    EXPECT_FALSE(segment_of_kind_id("other", 0).has_value());
    EXPECT_FALSE(is_known_kind_id("system_bios"));
    EXPECT_FALSE(is_known_kind_id(""));
    EXPECT_FALSE(is_known_kind_id("VGA"));
    EXPECT_TRUE(kind_holds_bitmap("logo7"));
    EXPECT_TRUE(kind_holds_bitmap("epa3"));
    EXPECT_FALSE(kind_holds_bitmap("flash"));
    EXPECT_FALSE(kind_holds_bitmap("other"));
}

TEST(ComponentKindRows, AgreeWithTheirSlotsAddressesAndDefaultInputs)
{
    // Holds the switches seen so far; emplace reports false in second when the key is already
    // there, which is how a switch shared by two rows shows up.
    std::map<std::string_view, OptionCode> switches;
    for (const ComponentKind& row : component_kinds) {
        if (row.option_switch.empty()) {
            continue;
        }
        SCOPED_TRACE(std::string(row.option_switch));
        EXPECT_TRUE(switches.emplace(row.option_switch, row.code).second) << "a switch of two rows";
        if (row.read_as != no_option) {
            // An alias reads as a row that has a kind of its own.
            EXPECT_FALSE(component_kind(row.read_as).kind_id.empty());
            // The target may not be an alias itself, so one lookup always reaches the real row and
            // no chain or cycle can form.
            EXPECT_EQ(component_kind(row.read_as).read_as, no_option);
            continue;
        }
        // The segment range is held both in the row and in its slot geometry; a change to one has
        // to be made in the other.
        if (row.slots != nullptr) {
            EXPECT_EQ(row.segments.first, row.slots->base);
            EXPECT_EQ(row.segments.last, row.slots->last);
        }
        if (!row.load_address_text.empty()) {
            std::string text(row.load_address_text);
            // The text is four hex digits and ":0", as "4080:0" for segment 0x4080. The length is
            // asserted first because substr(4) throws on a text shorter than four characters.
            ASSERT_EQ(text.size(), 6u);
            EXPECT_EQ(text.substr(4), ":0");
            EXPECT_EQ(std::stoul(text.substr(0, 4), nullptr, 16), row.segments.first);
        }
        if (!row.kind_id.empty() && row.kind_id != other_kind_id) {
            EXPECT_FALSE(row.listing_name.empty());
            EXPECT_FALSE(row.display_name.empty());
            EXPECT_GT(range_size(row.segments), 0u);
        }
        const DefaultInput& input = row.default_input;
        bool executable =
            input.form == DefaultInputForm::executable || input.form == DefaultInputForm::executable_with_dsdt;
        // Both comparisons work in two directions: a file name is present exactly when the form is
        // not none, and a payload exactly when the form is one of the two executable ones.
        EXPECT_EQ(input.file.empty(), input.form == DefaultInputForm::none);
        EXPECT_EQ(!input.payload.empty(), executable);
        if (executable) {
            EXPECT_TRUE(input.file.ends_with(".EXE")) << input.file;
        }
    }
}

}  // namespace
