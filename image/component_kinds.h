// The vocabulary of component kinds, one table with a row per OptionCode: the switch that names
// the kind on the DOS command line, the load segments of its members, the kind id that the
// manifest of an unpacked image and quilx-inspect's JSON use, the names that the listing, the
// failures and the releases speak of, the LoadAddress text the switch gives a new member, its
// default input and its slot family. Every front looks kinds up here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image/option_codes.h"
#include "image/slots.h"

// The load segments first .. last; last below first holds none.
struct SegmentRange {
    std::uint16_t first = 1;
    std::uint16_t last = 0;
};

inline constexpr bool range_holds(SegmentRange range, std::uint16_t segment)
{
    return segment >= range.first && segment <= range.last;
}

inline constexpr unsigned range_size(SegmentRange range)
{
    return range.last >= range.first ? static_cast<unsigned>(range.last - range.first + 1) : 0;
}

// What the members of a kind hold as a picture: nothing, a logo or an EPA pattern.
enum class StoredPicture : std::uint8_t { none, logo, epa };

// How the default input of a switch without a RomFile becomes the member.
enum class DefaultInputForm : std::uint8_t {
    none,
    member_file,           // the file is a member file, taken as it is
    file,                  // the file is compressed as it is
    file_when_present,     // the same, and a missing file is no input without a word from the compression
    executable,            // an "MZ" executable whose payload is compressed
    executable_with_dsdt,  // the same, with "DSDT.AML" appended to the payload
};

struct DefaultInput {
    DefaultInputForm form = DefaultInputForm::none;
    std::string_view file;     // the file taken
    std::string_view payload;  // an executable's payload: left in the current directory under this name
};

struct ComponentKind {
    OptionCode code = no_option;
    std::string_view option_switch;  // "/vga"; empty for a code without a switch
    // "/ncr" and "/aha": the code they are read as from the switch on (every other fact of them is
    // that row's); no_option for every other switch.
    OptionCode read_as = no_option;
    // The word for its members; empty where the switch adds no kind of member of its own. Two
    // switches may add the same kind ("/acpi", "/acpitbl"): the first row speaks for it.
    std::string_view kind_id;
    SegmentRange segments;  // the load segments of its members: slot or group number n at first + n
    // The listing names a member by listing_name, followed by the slot character for a slot kind
    // and by the number for another kind of several segments. It does so for the segments but the
    // last unlisted_tail of them, which show in the Other form, and for also_listed (no segment
    // when 0), whose members have no kind id of their own.
    std::string_view listing_name;
    std::uint8_t unlisted_tail = 0;
    std::uint16_t also_listed = 0;
    std::string_view display_name;       // the name failures and releases speak of
    std::string_view load_address_text;  // empty where the switch sets its own (or none)
    const SlotFamily* slots = nullptr;   // the slot geometry of "/vga", "/pci" and "/isa"
    StoredPicture picture = StoredPicture::none;
    DefaultInput default_input;
    bool stands_without_file = false;  // the switch may close a command line without a RomFile
};

// Rows 0 .. option::highest; row 0 and row 6 have no switch.
extern const std::array<ComponentKind, option::highest + 1> component_kinds;

// The row of a code; an empty row outside the table.
const ComponentKind& component_kind(OptionCode code);

// The row of a kind id ("other" is the row of "/other"); nullptr for an unknown id.
const ComponentKind* kind_of_id(std::string_view id);

// The row whose listing names the segment; nullptr for the segments shown in the Other form.
const ComponentKind* kind_listed_at(std::uint16_t load_segment);

// The LoadAddress text of a slot segment that a switch picks at run time ("402B:0", "40A4:0").
std::string slot_load_address_text(std::uint16_t segment);

// The kind ids of members: every segment has exactly one id and slot, and every id and slot of
// the table one segment; "other" stands for the segments no kind claims.
inline constexpr std::string_view other_kind_id = "other";
inline constexpr std::string_view system_bios_kind_id = "system_bios";

struct MemberKindId {
    std::string id;     // "vga"; "other" outside the table
    unsigned slot = 0;  // the slot of a slot kind or the number of a group; 0 otherwise
};

MemberKindId kind_id_of_segment(std::uint16_t load_segment);

// The load segment of a kind id and slot; nothing for an id outside the table ("other"
// included: its segment is the member's own) or a slot the kind does not have.
std::optional<std::uint16_t> segment_of_kind_id(std::string_view id, unsigned slot);

// The kind ids of members in the order of their load segments, each once, then "other",
// separated by ", ": the kinds a message offers.
std::string known_kind_ids_words();

// Whether the id is one of the table's ("other" included).
bool is_known_kind_id(std::string_view id);

// Whether members of the kind hold a stored bitmap (logos and EPA patterns).
bool kind_holds_bitmap(std::string_view id);
