#include "preparation/default_inputs.h"

#include "platform/console.h"
#include "platform/files.h"
#include "preparation/bitmap.h"
#include "preparation/option_codes.h"
#include "preparation/packaged_inputs.h"

namespace {

const std::string logo_member_file = "i:\\eprom\\D4LOGO.BMP";
const std::string vsa_member_file = "i:\\eprom\\vsa66.bin";
const std::string acpi_table_file = "ACPITBL.BIN";
const std::string acpi_executable = "ACPITBL.EXE";
const std::string dsdt_file = "DSDT.AML";
const std::string smi_file = "SMI.BIN";
const std::string bitmap_work_file = "KwertBmp.bmp";

struct PackagedTable {
    std::uint8_t option_code;
    const char* executable;
    const char* payload;
};

constexpr PackagedTable packaged_tables[] = {
    {option::cpucode, "CPUCODE.EXE", "CPUCODE.BIN"},
    {option::epa, "KWERTEPA.EXE", "KWERTEPA.BIN"},
    {option::hpc, "HPM.EXE", "HPM.BIN"},
};

void announce(const std::string& shown, const std::string& input_file_name)
{
    out_printf("Combine %s file to %s...\n", shown.c_str(), input_file_name.c_str());
}

DefaultInput member_from(std::FILE* member_file, const std::string& shown, const std::string& input_file_name)
{
    DefaultInput input;
    input.member_file = member_file;
    if (member_file != nullptr) {
        announce(shown, input_file_name);
    }
    return input;
}

// A default executable must be a non-empty "MZ" executable; anything else gives no input.
bool check_default_executable(const std::string& executable)
{
    std::FILE* stream = open_file(executable, "rb");
    if (stream == nullptr) {
        out_printf("%s file open error !!!\n", executable.c_str());
        return false;
    }
    std::uint8_t first[2] = {0, 0};
    std::size_t got = read_bytes(stream, first, sizeof first);
    close_file(stream);
    if (got == 0) {
        return false;
    }
    if (got < sizeof first || !starts_with_bytes(first, 'M', 'Z')) {
        out_printf("%s is no executable !!!\n", executable.c_str());
        return false;
    }
    return true;
}

bool starts_as_bitmap(const std::string& name)
{
    std::FILE* stream = open_file(name, "rb");
    std::uint8_t first[2] = {0, 0};
    bool bitmap = stream != nullptr && read_bytes(stream, first, sizeof first) == sizeof first &&
                  starts_with_bytes(first, 'B', 'M');
    close_file(stream);
    return bitmap;
}

DefaultInput open_packaged_table(const PackagedTable& table, const std::string& input_file_name)
{
    DefaultInput input;
    std::string payload = table.payload;
    if (!check_default_executable(table.executable) || !extract_exe_payload(table.executable, payload)) {
        return input;
    }
    if (table.option_code == option::epa && starts_as_bitmap(payload)) {
        if (convert_bitmap(payload, bitmap_work_file, BitmapKind::epa, 0) == 0) {
            remove_file(bitmap_work_file);
            input.end_run = true;
            return input;
        }
        std::FILE* member = compress_and_open_member(bitmap_work_file);
        remove_file(bitmap_work_file);
        return member_from(member, payload, input_file_name);
    }
    return member_from(compress_and_open_member(payload), payload, input_file_name);
}

// Appends "DSDT.AML" to a non-empty table file; a missing DSDT leaves the table as it is.
void append_dsdt(const std::string& table)
{
    std::FILE* dsdt = open_file(dsdt_file, "rb");
    std::FILE* out = dsdt != nullptr ? open_file(table, "r+b") : nullptr;
    if (out != nullptr && stream_length(out).value_or(0) > 0 && seek_to_end(out)) {
        copy_rest_of_stream(dsdt, out);
    }
    close_file(dsdt);
    close_file(out);
}

DefaultInput open_acpi_with_dsdt(const std::string& input_file_name)
{
    if (!check_default_executable(acpi_executable) || !extract_exe_payload(acpi_executable, acpi_table_file)) {
        return DefaultInput{};
    }
    append_dsdt(acpi_table_file);
    return member_from(compress_and_open_member(acpi_table_file), acpi_table_file, input_file_name);
}

}  // namespace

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

DefaultInput open_default_input(std::uint8_t option_code, const std::string& input_file_name, const ImageLayout&)
{
    switch (option_code) {
    case option::logo:
        return member_from(open_file(logo_member_file, "rb"), logo_member_file, input_file_name);
    case option::vsa:
        return member_from(open_file(vsa_member_file, "rb"), vsa_member_file, input_file_name);
    case option::acpi:
        return member_from(compress_and_open_member(acpi_table_file), acpi_table_file, input_file_name);
    case option::acpitbl:
        return open_acpi_with_dsdt(input_file_name);
    case option::hpm:
        if (!file_exists(smi_file)) {
            return DefaultInput{};
        }
        return member_from(compress_and_open_member(smi_file), smi_file, input_file_name);
    default:
        break;
    }
    for (const PackagedTable& table : packaged_tables) {
        if (table.option_code == option_code) {
            return open_packaged_table(table, input_file_name);
        }
    }
    return DefaultInput{};
}
