// The options whose components go into numbered slots ("/vga", "/pci", "/isa") and the slot
// family each uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "image/slots.h"

struct SlotOption {
    std::uint8_t option_code;
    SlotKind kind;
    std::string_view listed_as;  // the words before each member's character and name in a list
};

// The slot option of an option code; nullptr for a kind without slots.
const SlotOption* slot_option_of(std::uint8_t option_code);
