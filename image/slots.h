// The slot geometry of the option-ROM kinds: one segment per slot, VGA ROMs from 0x4080, PCI
// drivers from 0x4086 and ISA ROMs from 0x40A0 to 0x40A7 (their names and switches are rows of
// the component kinds). A slot is shown by a letter ('A' + index) while its index within the
// family is below letter_slots, and by a digit ('1' + index - letter_slots) from there on.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SlotKind { vga, pci, isa };

struct SlotFamily {
    SlotKind kind;
    std::uint16_t base;
    std::uint16_t last;
    unsigned letter_slots;
};

inline constexpr SlotFamily slot_families[] = {
    {SlotKind::vga, 0x4080, 0x4085, 0},
    {SlotKind::pci, 0x4086, 0x409F, 26},
    {SlotKind::isa, 0x40A0, 0x40A7, 4},
};

inline constexpr std::uint16_t first_slot_segment = 0x4080;
inline constexpr std::uint16_t last_slot_segment = 0x40A7;
// The slots an add compares with the ROM it adds: 0x4080 .. 0x40A6 (a member at 0x40A7 is not
// compared).
inline constexpr std::uint16_t compared_slot_end = 0x40A7;
inline constexpr std::size_t slot_count = 50;
// An ISA ROM added with an address of its own goes to the first ISA slot, one without to the
// fifth.
inline constexpr std::uint16_t isa_with_address_segment = 0x40A0;
inline constexpr std::uint16_t isa_without_address_segment = 0x40A4;

inline constexpr const SlotFamily& slot_family(SlotKind kind)
{
    return slot_families[static_cast<std::size_t>(kind)];
}

// The family whose slots hold the segment; nothing outside 0x4080 .. 0x40A7.
inline const SlotFamily* slot_family_of_segment(std::uint16_t segment)
{
    for (const SlotFamily& family : slot_families) {
        if (segment >= family.base && segment <= family.last) {
            return &family;
        }
    }
    return nullptr;
}

inline char slot_character(const SlotFamily& family, unsigned index)
{
    if (index < family.letter_slots) {
        return static_cast<char>('A' + index);
    }
    return static_cast<char>('1' + (index - family.letter_slots));
}

inline unsigned family_slot_count(const SlotFamily& family)
{
    return static_cast<unsigned>(family.last - family.base + 1);
}
