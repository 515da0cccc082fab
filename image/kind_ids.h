// The stable kind ids of the members: a short lower-case word for the kind a load segment names
// ("vga", "pci", "logo", "oem0", ...) and the slot within it, the words that the manifest of an
// unpacked image and quilx-inspect's JSON use. Every segment has exactly one id and slot, and
// every id and slot of the table one segment; "other" stands for the segments no kind claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The ids of the table in its order, then "other", separated by ", ": the kinds a message offers.
std::string known_kind_ids_words();

// Whether the id is one of the table's or "other".
bool is_known_kind_id(std::string_view id);

// Whether members of the kind hold a stored bitmap (logos and EPA patterns).
bool kind_holds_bitmap(std::string_view id);
