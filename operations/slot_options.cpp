/*
 * Finds an option code by linear search of a constant table; the pointer returned points into that
 * table and stays valid for the whole run.
 */
#include "operations/slot_options.h"

#include "preparation/option_codes.h"

namespace {

constexpr SlotOption slot_options[] = {
    {option::vga, SlotKind::vga, "VGA ROM"},
    {option::pci, SlotKind::pci, "PCI driver"},
    {option::isa, SlotKind::isa, "ISA ROM"},
};

}  // namespace

const SlotOption* slot_option_of(std::uint8_t option_code)
{
    for (const SlotOption& slot_option : slot_options) {
        if (slot_option.option_code == option_code) {
            return &slot_option;
        }
    }
    return nullptr;
}
