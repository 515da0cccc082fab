#include "image/component_kinds.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr unsigned hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The segment of a LoadAddress text of the table ("400a:0"): its four hexadecimal digits.
constexpr std::uint16_t segment_of_text(std::string_view text)
{
    unsigned segment = 0;
    for (char c : text.substr(0, text.find(':'))) {
        segment = segment * 16 + hex_digit(c);
    }
    return static_cast<std::uint16_t>(segment);
}

// A kind of one segment, the one its LoadAddress text names.
constexpr ComponentKind single(OptionCode code, std::string_view option_switch, std::string_view id,
                               std::string_view display_name, std::string_view load_address_text,
                               std::string_view listing_name)
{
    ComponentKind kind;
    kind.code = code;
    kind.option_switch = option_switch;
    kind.kind_id = id;
    kind.display_name = display_name;
    kind.load_address_text = load_address_text;
    std::uint16_t segment = segment_of_text(load_address_text);
    kind.segments = {segment, segment};
    kind.listing_name = listing_name;
    return kind;
}

constexpr ComponentKind picture(ComponentKind kind, StoredPicture stored)
{
    kind.picture = stored;
    return kind;
}

// A switch that takes its default input when no RomFile follows; stands_without_file when it
// may close a command line so.
constexpr ComponentKind with_default(ComponentKind kind, DefaultInput input, bool stands_without_file)
{
    kind.default_input = input;
    kind.stands_without_file = stands_without_file;
    return kind;
}

// A kind of numbered slots, with the segments of its family; its switch gives the first slot's
// LoadAddress text.
constexpr ComponentKind slotted(OptionCode code, std::string_view option_switch, std::string_view id,
                                std::string_view display_name, std::string_view load_address_text,
                                std::string_view listing_name, SlotKind slot_kind)
{
    const SlotFamily& family = slot_family(slot_kind);
    ComponentKind kind;
    kind.code = code;
    kind.option_switch = option_switch;
    kind.kind_id = id;
    kind.display_name = display_name;
    kind.load_address_text = load_address_text;
    kind.segments = {family.base, family.last};
    kind.listing_name = listing_name;
    kind.slots = &family;
    return kind;
}

// A switch read as another from the switch on.
constexpr ComponentKind read_as(OptionCode code, std::string_view option_switch, OptionCode other)
{
    ComponentKind kind;
    kind.code = code;
    kind.option_switch = option_switch;
    kind.read_as = other;
    kind.stands_without_file = true;
    return kind;
}

// A switch that adds no kind of member of its own.
constexpr ComponentKind front_switch(OptionCode code, std::string_view option_switch, std::string_view display_name)
{
    ComponentKind kind;
    kind.code = code;
    kind.option_switch = option_switch;
    kind.display_name = display_name;
    return kind;
}

// "/isa" picks its slot segment from the address after the RomFile; 0x40A7 is listed as Other.
constexpr ComponentKind isa_kind()
{
    ComponentKind kind = slotted(option::isa, "/isa", "isa", "ISA", "40A0:0", "ISA ROM", SlotKind::isa);
    kind.unlisted_tail = 1;
    return kind;
}

// "/other" takes its LoadAddress from the command line; its members are those no kind claims.
constexpr ComponentKind other_kind()
{
    ComponentKind kind = front_switch(option::other, "/other", "Other");
    kind.kind_id = other_kind_id;
    return kind;
}

// "/groupN" with N from 0 to 28, each number a segment of its own; 0x4045 is listed as Other.
constexpr ComponentKind group_kind()
{
    ComponentKind kind = front_switch(option::group, "/group", "GROUP");
    kind.kind_id = "group";
    kind.segments = {0x4029, 0x4045};
    kind.listing_name = "GROUP ROM";
    kind.unlisted_tail = 1;
    return kind;
}

constexpr ComponentKind xgroup_kind()
{
    ComponentKind kind = single(option::xgroup, "/xgroup", "xgroup", "XGROUP", "407F:0", "XGROUP CODE");
    kind.also_listed = 0x4100;
    return kind;
}

// "/d" lists the components and takes nothing.
constexpr ComponentKind listing_kind()
{
    ComponentKind kind = front_switch(option::listing, "/d", "D");
    kind.stands_without_file = true;
    return kind;
}

constexpr DefaultInput member_file(std::string_view file)
{
    return {DefaultInputForm::member_file, file, {}};
}

constexpr DefaultInput executable(std::string_view file, std::string_view payload)
{
    return {DefaultInputForm::executable, file, payload};
}

using enum StoredPicture;

}  // namespace

constexpr std::array<ComponentKind, option::highest + 1> component_kinds = {{
    {},
    slotted(option::vga, "/vga", "vga", "VGA", "4080:0", "VGA ROM", SlotKind::vga),
    read_as(option::ncr, "/ncr", option::pci),
    read_as(option::aha, "/aha", option::pci),
    other_kind(),
    with_default(picture(single(option::logo, "/logo", "logo", "Logo", "4000:0", "LOGO BitMap"), logo),
                 member_file("i:\\eprom\\D4LOGO.BMP"), true),
    {},
    listing_kind(),
    with_default(single(option::cpucode, "/cpucode", "cpucode", "CPUCODE", "4001:0", "CPU micro code"),
                 executable("CPUCODE.EXE", "CPUCODE.BIN"), true),
    with_default(picture(single(option::epa, "/epa", "epa", "EPA", "4002:0", "EPA pattern"), epa),
                 executable("KWERTEPA.EXE", "KWERTEPA.BIN"), true),
    with_default(single(option::acpi, "/acpi", "acpi", "ACPI", "4003:0", "ACPI table"),
                 {DefaultInputForm::file, "ACPITBL.BIN", {}}, true),
    with_default(single(option::acpitbl, "/acpitbl", "acpi", "ACPI", "4003:0", "ACPI table"),
                 {DefaultInputForm::executable_with_dsdt, "ACPITBL.EXE", "ACPITBL.BIN"}, true),
    with_default(single(option::vsa, "/vsa", "vsa", "VSA", "4004:0", "VSA driver"),
                 member_file("i:\\eprom\\vsa66.bin"), false),
    slotted(option::pci, "/pci", "pci", "PCI", "4086:0", "PCI driver", SlotKind::pci),
    with_default(single(option::hpm, "/hpm", "hpm", "HPM", "4005:0", "HPM ROM"),
                 {DefaultInputForm::file_when_present, "SMI.BIN", {}}, true),
    with_default(single(option::hpc, "/hpc", "hpc", "HPC", "4006:0", "HPC ROM"), executable("HPM.EXE", "HPM.BIN"),
                 true),
    single(option::vrs, "/vrs", "vrs", "VRS", "4007:0", "VRS ROM"),
    isa_kind(),
    single(option::fnt0, "/fnt0", "fnt0", "FNT0", "4008:0", "FNT0 ROM"),
    single(option::fnt1, "/fnt1", "fnt1", "FNT1", "4009:0", "FNT1 ROM"),
    single(option::fnt2, "/fnt2", "fnt2", "FNT2", "400a:0", "FNT2 ROM"),
    single(option::fnt3, "/fnt3", "fnt3", "FNT3", "400b:0", "FNT3 ROM"),
    single(option::fnt4, "/fnt4", "fnt4", "FNT4", "400c:0", "FNT4 ROM"),
    single(option::fnt5, "/fnt5", "fnt5", "FNT5", "400d:0", "FNT5 ROM"),
    single(option::ygroup, "/ygroup", "ygroup", "YGROUP", "400e:0", "YGROUP ROM"),
    single(option::mib, "/mib", "mib", "MIB", "400f:0", "MIB ROM"),
    picture(single(option::epa1, "/epa1", "epa1", "EPA1", "4010:0", "EPA1 ROM"), epa),
    picture(single(option::logo1, "/logo1", "logo1", "LOGO1", "4011:0", "LOGO1 ROM"), logo),
    single(option::oem0, "/oem0", "oem0", "OEM0", "4012:0", "OEM0 CODE"),
    single(option::oem1, "/oem1", "oem1", "OEM1", "4013:0", "OEM1 CODE"),
    single(option::oem2, "/oem2", "oem2", "OEM2", "4014:0", "OEM2 CODE"),
    single(option::oem3, "/oem3", "oem3", "OEM3", "4015:0", "OEM3 CODE"),
    single(option::oem4, "/oem4", "oem4", "OEM4", "4016:0", "OEM4 CODE"),
    single(option::oem5, "/oem5", "oem5", "OEM5", "4017:0", "OEM5 CODE"),
    single(option::oem6, "/oem6", "oem6", "OEM6", "4018:0", "OEM6 CODE"),
    single(option::oem7, "/oem7", "oem7", "OEM7", "4019:0", "OEM7 CODE"),
    xgroup_kind(),
    front_switch(option::btvga, "/btvga", ""),
    picture(single(option::epa2, "/epa2", "epa2", "EPA2", "401a:0", "EPA2 ROM"), epa),
    picture(single(option::epa3, "/epa3", "epa3", "EPA3", "401b:0", "EPA3 ROM"), epa),
    picture(single(option::epa4, "/epa4", "epa4", "EPA4", "401c:0", "EPA4 ROM"), epa),
    picture(single(option::epa5, "/epa5", "epa5", "EPA5", "401d:0", "EPA5 ROM"), epa),
    picture(single(option::epa6, "/epa6", "epa6", "EPA6", "401e:0", "EPA6 ROM"), epa),
    picture(single(option::epa7, "/epa7", "epa7", "EPA7", "401f:0", "EPA7 ROM"), epa),
    picture(single(option::logo2, "/logo2", "logo2", "Logo2", "4020:0", "LOGO2 ROM"), logo),
    picture(single(option::logo3, "/logo3", "logo3", "Logo3", "4021:0", "LOGO3 ROM"), logo),
    picture(single(option::logo4, "/logo4", "logo4", "Logo4", "4022:0", "LOGO4 ROM"), logo),
    picture(single(option::logo5, "/logo5", "logo5", "Logo5", "4023:0", "LOGO5 ROM"), logo),
    picture(single(option::logo6, "/logo6", "logo6", "Logo6", "4024:0", "LOGO6 ROM"), logo),
    picture(single(option::logo7, "/logo7", "logo7", "Logo7", "4025:0", "LOGO7 ROM"), logo),
    single(option::kwtflash, "/kwtflash", "flash", "Flash ROM", "4026:0", "Flash ROM"),
    single(option::nnoprom, "/nnoprom", "nnoprom", "NNOPROM", "4027:0", "NNOPROM"),
    single(option::ros, "/ros", "ros", "ROS", "4028:0", "ROS ROM"),
    group_kind(),
}};

namespace {

constexpr bool rows_in_code_order()
{
    for (std::size_t i = 0; i < component_kinds.size(); ++i) {
        if (!component_kinds[i].option_switch.empty() && component_kinds[i].code != i) {
            return false;
        }
    }
    return true;
}

static_assert(rows_in_code_order(), "every row stands at the index of its code");

constexpr ComponentKind empty_row{};

// The row that speaks for the members of a kind: aliases and rows without a kind id do not.
bool speaks_for_members(const ComponentKind& kind)
{
    return kind.read_as == no_option && !kind.kind_id.empty();
}

}  // namespace

const ComponentKind& component_kind(OptionCode code)
{
    return code < component_kinds.size() ? component_kinds[code] : empty_row;
}

const ComponentKind* kind_of_id(std::string_view id)
{
    for (const ComponentKind& kind : component_kinds) {
        if (speaks_for_members(kind) && kind.kind_id == id) {
            return &kind;
        }
    }
    return nullptr;
}

const ComponentKind* kind_listed_at(std::uint16_t load_segment)
{
    for (const ComponentKind& kind : component_kinds) {
        if (kind.listing_name.empty()) {
            continue;
        }
        SegmentRange listed{kind.segments.first, static_cast<std::uint16_t>(kind.segments.last - kind.unlisted_tail)};
        if (range_holds(listed, load_segment) || (kind.also_listed != 0 && kind.also_listed == load_segment)) {
            return &kind;
        }
    }
    return nullptr;
}

std::string slot_load_address_text(std::uint16_t segment)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:0", static_cast<unsigned>(segment));
    return text;
}

MemberKindId kind_id_of_segment(std::uint16_t load_segment)
{
    for (const ComponentKind& kind : component_kinds) {
        if (speaks_for_members(kind) && range_holds(kind.segments, load_segment)) {
            return MemberKindId{std::string(kind.kind_id), static_cast<unsigned>(load_segment - kind.segments.first)};
        }
    }
    return MemberKindId{std::string(other_kind_id), 0};
}

std::optional<std::uint16_t> segment_of_kind_id(std::string_view id, unsigned slot)
{
    const ComponentKind* kind = kind_of_id(id);
    if (kind == nullptr || slot >= range_size(kind->segments)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(kind->segments.first + slot);
}

std::string known_kind_ids_words()
{
    std::vector<const ComponentKind*> kinds;
    for (const ComponentKind& kind : component_kinds) {
        if (speaks_for_members(kind) && kind.kind_id != other_kind_id && range_size(kind.segments) > 0 &&
            kind_of_id(kind.kind_id) == &kind) {
            kinds.push_back(&kind);
        }
    }
    std::sort(kinds.begin(), kinds.end(), [](const ComponentKind* left, const ComponentKind* right) {
        return left->segments.first < right->segments.first;
    });
    std::string words;
    for (const ComponentKind* kind : kinds) {
        words += std::string(kind->kind_id) + ", ";
    }
    return words + std::string(other_kind_id);
}

bool is_known_kind_id(std::string_view id)
{
    return kind_of_id(id) != nullptr;
}

bool kind_holds_bitmap(std::string_view id)
{
    const ComponentKind* kind = kind_of_id(id);
    return kind != nullptr && kind->picture != StoredPicture::none;
}
