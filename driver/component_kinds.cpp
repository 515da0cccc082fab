/*
 * Holds the table that drives option reading, and the load addresses of the numbered groups. The
 * table is used in two ways: lookup_option searches the switch texts and returns the code of the
 * row, and later steps use that code as a direct index. The position of a row and its code must
 * therefore agree, and a new kind goes at the end, together with a higher highest_option_code. All
 * groups share one row and differ only by their number.
 */
#include "driver/component_kinds.h"

// Where a row has an address text, its segment stands there twice, as in "4080:0" and 0x4080, and
// both must change together. Row 4 has no text because the command line supplies it, and row 53
// because group_load_addresses does; the 0x4029 of row 53 is the base to which the group number is
// added.
const std::array<ComponentKind, highest_option_code + 1> component_kinds = {{
    {0, "", "", "", 0x0000, ""},
    {1, "/vga", "VGA", "4080:0", 0x4080, ""},
    {2, "/ncr", "", "4086:0", 0x4086, ""},
    {3, "/aha", "", "4086:0", 0x4086, ""},
    {4, "/other", "Other", "", 0x0000, ""},
    {5, "/logo", "Logo", "4000:0", 0x4000, "i:\\eprom\\D4LOGO.BMP"},
    {6, "", "", "", 0x0000, ""},
    {7, "/d", "D", "", 0xFFFF, ""},
    {8, "/cpucode", "CPUCODE", "4001:0", 0x4001, "CPUCODE.EXE"},
    {9, "/epa", "EPA", "4002:0", 0x4002, "KWERTEPA.EXE"},
    {10, "/acpi", "ACPI", "4003:0", 0x4003, "ACPITBL.BIN"},
    {11, "/acpitbl", "ACPI", "4003:0", 0x4003, "ACPITBL.EXE"},
    {12, "/vsa", "VSA", "4004:0", 0x4004, "i:\\eprom\\vsa66.bin"},
    {13, "/pci", "PCI", "4086:0", 0x4086, ""},
    {14, "/hpm", "HPM", "4005:0", 0x4005, "SMI.BIN"},
    {15, "/hpc", "HPC", "4006:0", 0x4006, "HPM.EXE"},
    {16, "/vrs", "VRS", "4007:0", 0x4007, ""},
    {17, "/isa", "ISA", "40A0:0", 0x40A0, ""},
    {18, "/fnt0", "FNT0", "4008:0", 0x4008, ""},
    {19, "/fnt1", "FNT1", "4009:0", 0x4009, ""},
    {20, "/fnt2", "FNT2", "400a:0", 0x400A, ""},
    {21, "/fnt3", "FNT3", "400b:0", 0x400B, ""},
    {22, "/fnt4", "FNT4", "400c:0", 0x400C, ""},
    {23, "/fnt5", "FNT5", "400d:0", 0x400D, ""},
    {24, "/ygroup", "YGROUP", "400e:0", 0x400E, ""},
    {25, "/mib", "MIB", "400f:0", 0x400F, ""},
    {26, "/epa1", "EPA1", "4010:0", 0x4010, ""},
    {27, "/logo1", "LOGO1", "4011:0", 0x4011, ""},
    {28, "/oem0", "OEM0", "4012:0", 0x4012, ""},
    {29, "/oem1", "OEM1", "4013:0", 0x4013, ""},
    {30, "/oem2", "OEM2", "4014:0", 0x4014, ""},
    {31, "/oem3", "OEM3", "4015:0", 0x4015, ""},
    {32, "/oem4", "OEM4", "4016:0", 0x4016, ""},
    {33, "/oem5", "OEM5", "4017:0", 0x4017, ""},
    {34, "/oem6", "OEM6", "4018:0", 0x4018, ""},
    {35, "/oem7", "OEM7", "4019:0", 0x4019, ""},
    {36, "/xgroup", "XGROUP", "407F:0", 0x407F, ""},
    {37, "/btvga", "", "", 0xFFFF, ""},
    {38, "/epa2", "EPA2", "401a:0", 0x401A, ""},
    {39, "/epa3", "EPA3", "401b:0", 0x401B, ""},
    {40, "/epa4", "EPA4", "401c:0", 0x401C, ""},
    {41, "/epa5", "EPA5", "401d:0", 0x401D, ""},
    {42, "/epa6", "EPA6", "401e:0", 0x401E, ""},
    {43, "/epa7", "EPA7", "401f:0", 0x401F, ""},
    {44, "/logo2", "Logo2", "4020:0", 0x4020, ""},
    {45, "/logo3", "Logo3", "4021:0", 0x4021, ""},
    {46, "/logo4", "Logo4", "4022:0", 0x4022, ""},
    {47, "/logo5", "Logo5", "4023:0", 0x4023, ""},
    {48, "/logo6", "Logo6", "4024:0", 0x4024, ""},
    {49, "/logo7", "Logo7", "4025:0", 0x4025, ""},
    {50, "/kwtflash", "Flash ROM", "4026:0", 0x4026, ""},
    {51, "/nnoprom", "NNOPROM", "4027:0", 0x4027, ""},
    {52, "/ros", "ROS", "4028:0", 0x4028, ""},
    {53, "/group", "GROUP", "", 0x4029, ""},
}};

// Entry n has to name segment 0x4029 + n, since the numeric segment is computed apart from this
// text: group 28 gives 0x4029 + 0x1C = 0x4045, the last entry.
const std::array<std::string_view, group_count> group_load_addresses = {
    "4029:0", "402A:0", "402B:0", "402C:0", "402D:0", "402E:0", "402F:0", "4030:0", "4031:0", "4032:0",
    "4033:0", "4034:0", "4035:0", "4036:0", "4037:0", "4038:0", "4039:0", "403A:0", "403B:0", "403C:0",
    "403D:0", "403E:0", "403F:0", "4040:0", "4041:0", "4042:0", "4043:0", "4044:0", "4045:0",
};

std::string_view component_name(OptionCode code)
{
    return code <= highest_option_code ? component_kinds[code].display_name : std::string_view{};
}

// read_command_line asks this only about the first switch, when no argument follows it;
// read_option_step does not consult it for switches further along.
bool is_no_file_switch(OptionCode code)
{
    switch (code) {
    case 2:
    case 3:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}
