// The numbers of the option switches (OptionCodes). The table of component kinds has a row per
// code, and the failure report of a run lists the failed options in the order of their codes;
// the code that treats some kinds specially names them from here.
#pragma once

#include <cstdint>

using OptionCode = std::uint8_t;

namespace option {
inline constexpr OptionCode none = 0;
inline constexpr OptionCode vga = 1;
inline constexpr OptionCode ncr = 2;
inline constexpr OptionCode aha = 3;
inline constexpr OptionCode other = 4;
inline constexpr OptionCode logo = 5;
inline constexpr OptionCode unused = 6;
inline constexpr OptionCode listing = 7;
inline constexpr OptionCode cpucode = 8;
inline constexpr OptionCode epa = 9;
inline constexpr OptionCode acpi = 10;
inline constexpr OptionCode acpitbl = 11;
inline constexpr OptionCode vsa = 12;
inline constexpr OptionCode pci = 13;
inline constexpr OptionCode hpm = 14;
inline constexpr OptionCode hpc = 15;
inline constexpr OptionCode vrs = 16;
inline constexpr OptionCode isa = 17;
inline constexpr OptionCode fnt0 = 18;
inline constexpr OptionCode fnt1 = 19;
inline constexpr OptionCode fnt2 = 20;
inline constexpr OptionCode fnt3 = 21;
inline constexpr OptionCode fnt4 = 22;
inline constexpr OptionCode fnt5 = 23;
inline constexpr OptionCode ygroup = 24;
inline constexpr OptionCode mib = 25;
inline constexpr OptionCode epa1 = 26;
inline constexpr OptionCode logo1 = 27;
inline constexpr OptionCode oem0 = 28;
inline constexpr OptionCode oem1 = 29;
inline constexpr OptionCode oem2 = 30;
inline constexpr OptionCode oem3 = 31;
inline constexpr OptionCode oem4 = 32;
inline constexpr OptionCode oem5 = 33;
inline constexpr OptionCode oem6 = 34;
inline constexpr OptionCode oem7 = 35;
inline constexpr OptionCode xgroup = 36;
inline constexpr OptionCode btvga = 37;
inline constexpr OptionCode epa2 = 38;
inline constexpr OptionCode epa3 = 39;
inline constexpr OptionCode epa4 = 40;
inline constexpr OptionCode epa5 = 41;
inline constexpr OptionCode epa6 = 42;
inline constexpr OptionCode epa7 = 43;
inline constexpr OptionCode logo2 = 44;
inline constexpr OptionCode logo3 = 45;
inline constexpr OptionCode logo4 = 46;
inline constexpr OptionCode logo5 = 47;
inline constexpr OptionCode logo6 = 48;
inline constexpr OptionCode logo7 = 49;
inline constexpr OptionCode kwtflash = 50;
inline constexpr OptionCode nnoprom = 51;
inline constexpr OptionCode ros = 52;
inline constexpr OptionCode group = 53;
inline constexpr OptionCode highest = group;
}  // namespace option

inline constexpr OptionCode no_option = option::none;
