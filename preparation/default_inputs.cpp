#include "preparation/default_inputs.h"

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/bitmap.h"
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

DefaultInput input_from(MadeMember made, std::string_view shown, const std::string& input_file_name)
{
    DefaultInput input;
    input.fatal = std::move(made.fatal);
    input.member = std::move(made.member);
    if (input.member) {
        out_printf("Combine %.*s file to %s...\n", static_cast<int>(shown.size()), shown.data(),
                   input_file_name.c_str());
    }
    return input;
}

DefaultInput member_file_input(std::string_view name, const std::string& input_file_name)
{
    WholeFile file = read_whole_file(default_input_path(name), largest_image_size);
    MadeMember made;
    if ((file.error != 0 && file.error != ENOENT) || file.device || file.too_large) {
        console_printf("Can't open %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                       read_failure_text(file).c_str());
    } else if (file.error == 0) {
        made.member = std::move(file.bytes);
    }
    return input_from(std::move(made), name, input_file_name);
}

// A default executable must be a non-empty "MZ" executable; anything else gives no input.
std::optional<ImageBytes> read_default_executable(std::string_view executable)
{
    WholeFile file = read_whole_file(std::string(executable));
    if (file.error != 0) {
        out_printf("%.*s file open error !!!\n", static_cast<int>(executable.size()), executable.data());
        return std::nullopt;
    }
    if (file.bytes.empty()) {
        return std::nullopt;
    }
    if (!starts_with_bytes(file.bytes, 'M', 'Z')) {
        out_printf("%.*s is no executable !!!\n", static_cast<int>(executable.size()), executable.data());
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// The payload of a default executable, left in the current directory under its own name.
std::optional<ImageBytes> unpack_default_executable(std::string_view executable, std::string_view payload_name)
{
    std::optional<ImageBytes> program = read_default_executable(executable);
    if (!program) {
        return std::nullopt;
    }
    ImageBytes payload = exe_payload(*program);
    if (std::optional<std::string> failure = leave_file(payload_name, payload)) {
        console_report_failure("Can't write " + std::string(payload_name) + ": " + *failure);
        return std::nullopt;
    }
    return payload;
}

DefaultInput open_packaged_table(const PackagedTable& table, const std::string& input_file_name,
                                 const std::string& load_address_text)
{
    std::optional<ImageBytes> payload = unpack_default_executable(table.executable, table.payload);
    if (!payload) {
        return DefaultInput{};
    }
    if (table.option_code == option::epa && starts_with_bytes(*payload, 'B', 'M')) {
        BitmapConversion converted = convert_bitmap(*payload, BitmapKind::epa, 0);
        if (converted.result == 0) {
            out_write(converted.message);
            DefaultInput input;
            input.end_run = true;
            return input;
        }
        return input_from(make_member(converted.bytes, converted_bitmap_name, load_address_text), table.payload,
                          input_file_name);
    }
    return input_from(make_member(*payload, table.payload, load_address_text), table.payload, input_file_name);
}

// The ACPI table of the executable with "DSDT.AML" appended to a non-empty table; a missing
// DSDT leaves the table as it is. The table is left in the current directory.
DefaultInput open_acpi_with_dsdt(const std::string& input_file_name, const std::string& load_address_text)
{
    std::optional<ImageBytes> program = read_default_executable(acpi_executable);
    if (!program) {
        return DefaultInput{};
    }
    ImageBytes table = exe_payload(*program);
    WholeFile dsdt = read_whole_file(std::string(dsdt_file));
    if (dsdt.error == 0 && !table.empty()) {
        table.insert(table.end(), dsdt.bytes.begin(), dsdt.bytes.end());
    }
    if (std::optional<std::string> failure = leave_file(acpi_table_file, table)) {
        console_report_failure("Can't write " + std::string(acpi_table_file) + ": " + *failure);
        return DefaultInput{};
    }
    return input_from(make_member(table, acpi_table_file, load_address_text), acpi_table_file, input_file_name);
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

DefaultInput open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                const std::string& load_address_text)
{
    switch (option_code) {
    case option::logo:
        return member_file_input(logo_member_file, input_file_name);
    case option::vsa:
        return member_file_input(vsa_member_file, input_file_name);
    case option::acpi:
        return input_from(make_member_from_file(std::string(acpi_table_file), acpi_table_file, load_address_text),
                          acpi_table_file, input_file_name);
    case option::acpitbl:
        return open_acpi_with_dsdt(input_file_name, load_address_text);
    case option::hpm:
        if (path_kind(std::string(smi_file)) == PathKind::missing) {
            return DefaultInput{};
        }
        return input_from(make_member_from_file(std::string(smi_file), smi_file, load_address_text), smi_file,
                          input_file_name);
    default:
        break;
    }
    for (const PackagedTable& table : packaged_tables) {
        if (table.option_code == option_code) {
            return open_packaged_table(table, input_file_name, load_address_text);
        }
    }
    return DefaultInput{};
}
