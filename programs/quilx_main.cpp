// quilx: edits a system BIOS ROM image. Its command line is the DOS-style one of run_quilx; only
// a sole "--help", "-h", "/?" or "--version" is answered here, in the manner of the other programs.
#include <string_view>

#include "driver/run.h"
#include "platform/console.h"
#include "programs/program_options.h"

namespace {

constexpr std::string_view usage_text =
    "Usage: quilx [/err] InputFile /switch [RomFile|release|extract] [/switch ...]\n"
    "       quilx [/err] /switch [RomFile|release|extract] ...  (image from _last)\n"
    "       quilx --help | --version\n"
    "\n"
    "Lists the components of a system BIOS ROM image, adds one, releases (removes)\n"
    "or extracts one, places a VGA ROM into the boot block, and fixes the checksums.\n"
    "\n"
    "  /d                    list the components, the space left and the microcode\n"
    "  /vga /pci /isa FILE   add an option ROM into a free slot or over the same ROM\n"
    "  /logo /epa FILE.BMP   add a logo or EPA picture, converted from a BMP\n"
    "  /oem0 ... /oem7 FILE  add OEM code; /other SEG:0 FILE adds at any address\n"
    "  /KIND release         remove a component; /KIND extract writes it to a file\n"
    "  /btvga VGA.ROM        copy a VGA ROM into the boot block's reserved area\n"
    "  /err                  exit status 1 when an option failed, and list them\n"
    "\n"
    "quilx without arguments prints the switch summary; quilx(1) describes them all.\n";

}  // namespace

int program_main(int argc, char** argv)
{
    if (argc == 2) {
        StandardOption option = standard_option(argv[1]);
        if (option != StandardOption::none) {
            return end_program("quilx", show_standard_option(option, "quilx", usage_text));
        }
    }
    int status = run_within_memory("quilx", [argc, argv] { return run_quilx(argc, argv); });
    out_end_on_own_line();
    return end_program("quilx", status);
}
