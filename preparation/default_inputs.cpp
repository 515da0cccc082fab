#include "preparation/default_inputs.h"

#include <cerrno>
#include <cstdlib>

#include "platform/whole_files.h"
#include "preparation/member_making.h"
#include "preparation/option_codes.h"
#include "preparation/packaged_inputs.h"

namespace {

constexpr std::string_view eprom_folder = "i:\\eprom\\";
constexpr std::string_view eprom_folder_variable = "QUILX_EPROM_DIR";
constexpr std::string_view logo_member_file = "i:\\eprom\\D4LOGO.BMP";
constexpr std::string_view vsa_member_file = "i:\\eprom\\vsa66.bin";
constexpr std::string_view acpi_table_file = "ACPITBL.BIN";
constexpr std::string_view acpi_executable = "ACPITBL.EXE";
constexpr std::string_view dsdt_file = "DSDT.AML";
constexpr std::string_view smi_file = "SMI.BIN";
// The stored name of an EPA pattern converted from a packaged bitmap.
constexpr std::string_view converted_bitmap_name = "KwertBmp.bmp";

struct PackagedTable {
    std::uint8_t option_code;
    std::string_view executable;
    std::string_view payload;
};

constexpr PackagedTable packaged_tables[] = {
    {option::cpucode, "CPUCODE.EXE", "CPUCODE.BIN"},
    {option::epa, "KWERTEPA.EXE", "KWERTEPA.BIN"},
    {option::hpc, "HPM.EXE", "HPM.BIN"},
};

// The input's member, with the line that says which file goes into the image.
std::optional<ImageBytes> combined(std::optional<ImageBytes> member, std::string_view shown,
                                   const std::string& input_file_name, Outcome& said)
{
    if (member) {
        say(said, "Combine " + std::string(shown) + " file to " + std::string(input_file_name.c_str()) + "...\n");
    }
    return member;
}

std::optional<ImageBytes> member_file_input(std::string_view name, const std::string& input_file_name, Outcome& said)
{
    WholeFile file = read_whole_file(default_input_path(name), largest_image_size);
    if ((file.error != 0 && file.error != ENOENT) || file.device || file.too_large) {
        say_on_console(said, "Can't open " + std::string(name) + ": " + read_failure_text(file) + "\n");
        return std::nullopt;
    }
    if (file.error != 0) {
        return std::nullopt;
    }
    return combined(std::move(file.bytes), name, input_file_name, said);
}

// A default executable must be a non-empty "MZ" executable; anything else gives no input.
std::optional<ImageBytes> read_default_executable(std::string_view executable, Outcome& said)
{
    WholeFile file = read_whole_file(std::string(executable));
    if (file.error != 0) {
        say(said, std::string(executable) + " file open error !!!\n");
        return std::nullopt;
    }
    if (file.bytes.empty()) {
        return std::nullopt;
    }
    if (!starts_with_bytes(file.bytes, 'M', 'Z')) {
        say(said, std::string(executable) + " is no executable !!!\n");
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// The payload of a default executable, left in the current directory under its own name.
std::optional<ImageBytes> unpack_default_executable(std::string_view executable, std::string_view payload_name,
                                                    Outcome& said)
{
    std::optional<ImageBytes> program = read_default_executable(executable, said);
    if (!program) {
        return std::nullopt;
    }
    ImageBytes payload = exe_payload(*program);
    leave_work_file(said, payload_name, payload);
    return payload;
}

std::optional<ImageBytes> open_packaged_table(const PackagedTable& table, const std::string& input_file_name,
                                              const std::string& load_address_text, const ProgressHook& progress,
                                              Outcome& said)
{
    std::optional<ImageBytes> payload = unpack_default_executable(table.executable, table.payload, said);
    if (!payload) {
        return std::nullopt;
    }
    std::string_view stored_name = table.payload;
    if (table.option_code == option::epa && starts_with_bytes(*payload, 'B', 'M')) {
        payload = converted_bitmap(*payload, true, 0, dos_picture_rules(option::epa), said);
        if (!payload) {
            return std::nullopt;
        }
        stored_name = converted_bitmap_name;
    }
    return combined(make_member(*payload, stored_name, load_address_text, progress, said), table.payload,
                    input_file_name, said);
}

// The ACPI table of the executable with "DSDT.AML" appended to a non-empty table; a missing
// DSDT leaves the table as it is. The table is left in the current directory.
std::optional<ImageBytes> open_acpi_with_dsdt(const std::string& input_file_name, const std::string& load_address_text,
                                              const ProgressHook& progress, Outcome& said)
{
    std::optional<ImageBytes> program = read_default_executable(acpi_executable, said);
    if (!program) {
        return std::nullopt;
    }
    ImageBytes table = exe_payload(*program);
    WholeFile dsdt = read_whole_file(std::string(dsdt_file));
    if (dsdt.error == 0 && !table.empty()) {
        table.insert(table.end(), dsdt.bytes.begin(), dsdt.bytes.end());
    }
    leave_work_file(said, acpi_table_file, table);
    return combined(make_member(table, acpi_table_file, load_address_text, progress, said), acpi_table_file,
                    input_file_name, said);
}

// A plain file of the current directory, compressed.
std::optional<ImageBytes> compressed_file_input(std::string_view name, const std::string& input_file_name,
                                                const std::string& load_address_text, const ProgressHook& progress,
                                                Outcome& said)
{
    return combined(make_member_from_file(std::string(name), name, load_address_text, progress, said), name,
                    input_file_name, said);
}

}  // namespace

std::string default_input_path(std::string_view name)
{
    const char* folder = std::getenv(std::string(eprom_folder_variable).c_str());
    if (folder == nullptr || folder[0] == '\0' || !name.starts_with(eprom_folder)) {
        return std::string(name);
    }
    std::string path = folder;
    if (path.back() != '/' && path.back() != '\\') {
        path.push_back('/');
    }
    return path + std::string(name.substr(eprom_folder.size()));
}

std::string_view missing_default_input_name(std::uint8_t option_code)
{
    switch (option_code) {
    case option::logo:
        return logo_member_file;
    case option::acpi:
        return acpi_table_file;
    case option::vsa:
        return vsa_member_file;
    case option::hpm:
        return smi_file;
    default:
        return {};
    }
}

std::optional<ImageBytes> open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                             const std::string& load_address_text, const ProgressHook& progress,
                                             Outcome& said)
{
    switch (option_code) {
    case option::logo:
        return member_file_input(logo_member_file, input_file_name, said);
    case option::vsa:
        return member_file_input(vsa_member_file, input_file_name, said);
    case option::acpi:
        return compressed_file_input(acpi_table_file, input_file_name, load_address_text, progress, said);
    case option::acpitbl:
        return open_acpi_with_dsdt(input_file_name, load_address_text, progress, said);
    case option::hpm:
        if (path_kind(std::string(smi_file)) == PathKind::missing) {
            return std::nullopt;
        }
        return compressed_file_input(smi_file, input_file_name, load_address_text, progress, said);
    default:
        break;
    }
    for (const PackagedTable& table : packaged_tables) {
        if (table.option_code == option_code) {
            return open_packaged_table(table, input_file_name, load_address_text, progress, said);
        }
    }
    return std::nullopt;
}
