#include "image/kind_ids.h"

namespace {

// A kind: its id and the segments of its slots (first .. last; one segment for most kinds).
struct KindRange {
    std::string_view id;
    std::uint16_t first;
    std::uint16_t last;
};

// The ranges must not overlap and the ids must not repeat, since both lookups take the first
// match. Segments in a gap, such as 0x4046 to 0x407E, come out as "other".
constexpr KindRange kind_ranges[] = {
    {"logo", 0x4000, 0x4000},    {"cpucode", 0x4001, 0x4001}, {"epa", 0x4002, 0x4002},
    {"acpi", 0x4003, 0x4003},    {"vsa", 0x4004, 0x4004},     {"hpm", 0x4005, 0x4005},
    {"hpc", 0x4006, 0x4006},     {"vrs", 0x4007, 0x4007},     {"fnt0", 0x4008, 0x4008},
    {"fnt1", 0x4009, 0x4009},    {"fnt2", 0x400A, 0x400A},    {"fnt3", 0x400B, 0x400B},
    {"fnt4", 0x400C, 0x400C},    {"fnt5", 0x400D, 0x400D},    {"ygroup", 0x400E, 0x400E},
    {"mib", 0x400F, 0x400F},     {"epa1", 0x4010, 0x4010},    {"logo1", 0x4011, 0x4011},
    {"oem0", 0x4012, 0x4012},    {"oem1", 0x4013, 0x4013},    {"oem2", 0x4014, 0x4014},
    {"oem3", 0x4015, 0x4015},    {"oem4", 0x4016, 0x4016},    {"oem5", 0x4017, 0x4017},
    {"oem6", 0x4018, 0x4018},    {"oem7", 0x4019, 0x4019},    {"epa2", 0x401A, 0x401A},
    {"epa3", 0x401B, 0x401B},    {"epa4", 0x401C, 0x401C},    {"epa5", 0x401D, 0x401D},
    {"epa6", 0x401E, 0x401E},    {"epa7", 0x401F, 0x401F},    {"logo2", 0x4020, 0x4020},
    {"logo3", 0x4021, 0x4021},   {"logo4", 0x4022, 0x4022},   {"logo5", 0x4023, 0x4023},
    {"logo6", 0x4024, 0x4024},   {"logo7", 0x4025, 0x4025},   {"flash", 0x4026, 0x4026},
    {"nnoprom", 0x4027, 0x4027}, {"ros", 0x4028, 0x4028},     {"group", 0x4029, 0x4045},
    {"xgroup", 0x407F, 0x407F},  {"vga", 0x4080, 0x4085},     {"pci", 0x4086, 0x409F},
    {"isa", 0x40A0, 0x40A7},
};

const KindRange* range_of_id(std::string_view id)
{
    for (const KindRange& range : kind_ranges) {
        if (range.id == id) {
            return &range;
        }
    }
    return nullptr;
}

}  // namespace

// For 0x4087 the pci range, which starts at 0x4086, gives slot 1.
MemberKindId kind_id_of_segment(std::uint16_t load_segment)
{
    for (const KindRange& range : kind_ranges) {
        if (load_segment >= range.first && load_segment <= range.last) {
            return MemberKindId{std::string(range.id), static_cast<unsigned>(load_segment - range.first)};
        }
    }
    return MemberKindId{std::string(other_kind_id), 0};
}

std::optional<std::uint16_t> segment_of_kind_id(std::string_view id, unsigned slot)
{
    const KindRange* range = range_of_id(id);
    // The slot is checked against the width of the range before it is added: vga runs from 0x4080
    // to 0x4085, so slot 5 gives 0x4085 and slot 6 gives nothing.
    if (range == nullptr || slot > static_cast<unsigned>(range->last - range->first)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(range->first + slot);
}

std::string known_kind_ids_words()
{
    std::string words;
    for (const KindRange& range : kind_ranges) {
        words += std::string(range.id) + ", ";
    }
    return words + std::string(other_kind_id);
}

bool is_known_kind_id(std::string_view id)
{
    return id == other_kind_id || range_of_id(id) != nullptr;
}

bool kind_holds_bitmap(std::string_view id)
{
    // Only the prefix is tested, so logo1 to logo7 and epa1 to epa7 count too, as would a new id
    // that begins with either word.
    return id.starts_with("logo") || id.starts_with("epa");
}
