// The numbers of the option switches (OptionCodes). The command driver's table of component
// kinds is indexed by them; the operations and preparations that treat some kinds specially
// name them from here.
#pragma once

#include <cstdint>

using OptionCode = std::uint8_t;

namespace option {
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
inline constexpr OptionCode isa = 17;
inline constexpr OptionCode mib = 25;
inline constexpr OptionCode epa1 = 26;
inline constexpr OptionCode logo1 = 27;
inline constexpr OptionCode btvga = 37;
inline constexpr OptionCode epa2 = 38;
inline constexpr OptionCode epa7 = 43;
inline constexpr OptionCode logo2 = 44;
inline constexpr OptionCode logo7 = 49;
inline constexpr OptionCode kwtflash = 50;
inline constexpr OptionCode group = 53;
}  // namespace option
