#include "driver/command_line.h"

#include <cctype>
#include <cstring>

#include "image/component_kinds.h"
#include "platform/console.h"
#include "platform/host.h"

namespace {

constexpr std::string_view group_switch = "/group";
constexpr std::string_view environment_key = "_last=";
// Six characters of key and at least one of value, so an entry "_last=" with nothing behind it is
// passed over instead of giving the bare name ".bin".
constexpr std::size_t shortest_environment_entry = 7;
// Program paths longer than this are shown shortened in the usage text.
constexpr std::size_t longest_full_program_path = 19;

char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leading blanks, an optional sign, then decimal digits up to the first other character; no
// digits give 0. The value saturates far outside the valid group numbers.
long parse_group_number(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    constexpr long saturation = 1000000;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The test comes before the multiplication, so value can reach 999999 * 10 + 9 = 9999999
        // at most, which fits a 32-bit long. Further digits are read but change nothing.
        if (value < saturation) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

OptionLookup lookup_option(std::string_view argument)
{
    OptionLookup result;
    for (const ComponentKind& kind : component_kinds) {
        // Rows 0 and 6 have no switch text, and skipping them keeps an empty argument from
        // matching a row. The whole argument has to match, so "/epa1" finds row 26 and not row 9.
        if (!kind.option_switch.empty() && equals_ignoring_case(argument, kind.option_switch)) {
            result.code = kind.code;
            return result;
        }
    }
    // "/group12" gives 12 and "/group-3" gives -3; the range is checked later, in
    // set_option_address. "/groups" is a group switch too, with the number 0.
    if (argument.size() >= group_switch.size() &&
        equals_ignoring_case(argument.substr(0, group_switch.size()), group_switch)) {
        result.code = option::group;
        result.group_number = parse_group_number(argument.substr(group_switch.size()));
    }
    return result;
}

std::optional<std::string> find_input_file_from_environment(const char* const* environment)
{
    // The array ends at a null pointer, and a null array counts as empty. The first matching entry
    // wins.
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.size() < shortest_environment_entry) {
            continue;
        }
        if (equals_ignoring_case(text.substr(0, environment_key.size()), environment_key)) {
            return std::string(text.substr(environment_key.size())) + ".bin";
        }
    }
    return std::nullopt;
}

void print_usage(std::string_view program_path)
{
    // Lines 2, 3 and 18 name the program: in full when the path is short, else as drive letter,
    // "\...\" and the file part.
    std::string program;
    // A path of 24 characters such as "C:\Tools\Utils\quilx.exe" is shown as "C:\...\quilx.exe".
    if (program_path.size() <= longest_full_program_path) {
        program = std::string(program_path);
    } else {
        program = std::string(1, program_path.empty() ? ' ' : program_path[0]) + ":\\...\\" +
                  std::string(path_file_part(program_path));
    }
    out_write("Syntax:\n");
    out_printf("     %s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n", program.c_str());
    out_printf("     %s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n", program.c_str());
    out_write("          InputFile   : System BIOS to be added with Option ROMs\n");
    out_write("          /D          : For display all combined ROMs informations in BIOS\n");
    out_write("          /epa|epa1-7 : Add EPA LOGO BitMap to System BIOS\n");
    out_write("          /logo|logo1-7: Add OEM LOGO BitMap to System BIOS\n");
    out_write("          /oem0-7     : Add special OEM ROM to System BIOS\n");
    out_write("          /err        : Return error code after executed\n");
    out_write("          /btvga      : Add VGA ROM to Boot Rom Block Area.\n");
    out_write("          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])");
    out_write("          /vga, /logo, /pci, /kwtflash, /cpucode, /epa, /acpitbl, /vsa, /hpm\n");
    out_write("          /hpc, /fnt0 - 5, /ros, /nnoprom, /mib, /group\n\n");
    out_write("          RomFile   : File name of option ROM to add-in\n");
    out_write("          Release   : Release option ROM in current system BIOS\n");
    out_write("          Extract   : Extract option ROM to File in current system BIOS\n");
    out_write("                      <<< Examples >>>\n");
    out_printf("            %s rv5kxq17.bin /D\n", program.c_str());
}
