#include "preparation/default_inputs.h"

#include <cerrno>
#include <cstdlib>

#include "image/component_kinds.h"
#include "platform/host.h"
#include "platform/whole_files.h"
#include "preparation/member_making.h"
#include "preparation/packaged_inputs.h"

namespace {

constexpr std::string_view eprom_folder = "i:\\eprom\\";
constexpr std::string_view eprom_folder_variable = "QUILX_EPROM_DIR";
constexpr std::string_view dsdt_file = "DSDT.AML";
// The stored name of an EPA pattern converted from a packaged bitmap.
constexpr std::string_view converted_bitmap_name = "KwertBmp.bmp";

// The input's member, with the line that says which file goes into the image.
std::optional<ImageBytes> combined(std::optional<ImageBytes> member, std::string_view shown,
                                   const std::string& input_file_name, Outcome& said)
{
    // An empty member passes through without the line, so a call that may fail can be wrapped
    // directly. Going through c_str() ends the image name at its first NUL.
    if (member) {
        say(said, "Combine " + std::string(shown) + " file to " + std::string(input_file_name.c_str()) + "...\n");
    }
    return member;
}

// The member found, or the refusal of an input that is not there.
PreparedBytes found_or_missing(std::optional<ImageBytes> member)
{
    return member ? PreparedBytes{std::move(member)} : PreparedBytes{std::nullopt, Reason::file_missing};
}

std::optional<ImageBytes> member_file_input(std::string_view name, const std::string& input_file_name, Outcome& said)
{
    WholeFile file = read_whole_file(default_input_path(name), largest_image_size);
    // A missing file stays silent here, because missing_default_input_name has a name to print for
    // it; other failures are told with their reason.
    if ((file.error != 0 && file.error != ENOENT) || file.device || file.too_large) {
        say_on_console(said, "Can't open " + std::string(name) + ": " + read_failure_text(file) + "\n");
        return std::nullopt;
    }
    if (file.error != 0) {
        return std::nullopt;
    }
    // The bytes go on as read, without make_member: this file is taken to be a member already.
    return combined(std::move(file.bytes), name, input_file_name, said);
}

// A default executable must be a non-empty "MZ" executable; anything else gives no input.
std::optional<ImageBytes> read_default_executable(std::string_view executable, Outcome& said)
{
    WholeFile file = read_whole_file(std::string(executable));
    // A missing executable and an unreadable one get the same line, unlike the silent ENOENT of
    // member_file_input.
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

PreparedBytes open_packaged_table(const ComponentKind& kind, const std::string& input_file_name,
                                  const std::string& load_address_text, const ProgressHook& progress, Outcome& said)
{
    const DefaultInput& table = kind.default_input;
    std::optional<ImageBytes> payload = unpack_default_executable(table.file, table.payload, said);
    if (!payload) {
        return found_or_missing(std::nullopt);
    }
    std::string_view stored_name = table.payload;
    if (kind.picture == StoredPicture::epa && starts_with_bytes(*payload, 'B', 'M')) {
        PreparedBytes converted = converted_bitmap(*payload, true, 0, dos_picture_rules(kind.code), said);
        if (!converted.bytes) {
            return converted;
        }
        payload = std::move(converted.bytes);
        stored_name = converted_bitmap_name;
    }
    return found_or_missing(combined(make_member(*payload, stored_name, load_address_text, progress, said),
                                     table.payload, input_file_name, said));
}

// The ACPI table of the executable with "DSDT.AML" appended to a non-empty table; a missing
// DSDT leaves the table as it is. The table is left in the current directory.
std::optional<ImageBytes> open_acpi_with_dsdt(const DefaultInput& input, const std::string& input_file_name,
                                              const std::string& load_address_text, const ProgressHook& progress,
                                              Outcome& said)
{
    std::optional<ImageBytes> program = read_default_executable(input.file, said);
    if (!program) {
        return std::nullopt;
    }
    ImageBytes table = exe_payload(*program);
    WholeFile dsdt = read_whole_file(std::string(dsdt_file));
    if (dsdt.error == 0 && !table.empty()) {
        table.insert(table.end(), dsdt.bytes.begin(), dsdt.bytes.end());
    }
    leave_work_file(said, input.payload, table);
    return combined(make_member(table, input.payload, load_address_text, progress, said), input.payload,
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
    std::optional<std::string> folder = host_variable(std::string(eprom_folder_variable));
    if (!folder || folder->empty() || !name.starts_with(eprom_folder)) {
        return std::string(name);
    }
    std::string path = *folder;
    if (path.back() != '/' && path.back() != '\\') {
        path.push_back('/');
    }
    return path + std::string(name.substr(eprom_folder.size()));
}

std::string_view missing_default_input_name(std::uint8_t option_code)
{
    const DefaultInput& input = component_kind(option_code).default_input;
    switch (input.form) {
    case DefaultInputForm::member_file:
    case DefaultInputForm::file:
    case DefaultInputForm::file_when_present:
        return input.file;
    case DefaultInputForm::none:
    case DefaultInputForm::executable:
    case DefaultInputForm::executable_with_dsdt:
        break;
    }
    return {};
}

PreparedBytes open_default_input(std::uint8_t option_code, const std::string& input_file_name,
                                 const std::string& load_address_text, const ProgressHook& progress, Outcome& said)
{
    const ComponentKind& kind = component_kind(option_code);
    const DefaultInput& input = kind.default_input;
    switch (input.form) {
    case DefaultInputForm::none:
        break;
    case DefaultInputForm::member_file:
        return found_or_missing(member_file_input(input.file, input_file_name, said));
    case DefaultInputForm::file_when_present:
        if (path_kind(std::string(input.file)) == PathKind::missing) {
            return found_or_missing(std::nullopt);
        }
        return found_or_missing(compressed_file_input(input.file, input_file_name, load_address_text, progress, said));
    case DefaultInputForm::file:
        return found_or_missing(compressed_file_input(input.file, input_file_name, load_address_text, progress, said));
    case DefaultInputForm::executable:
        return open_packaged_table(kind, input_file_name, load_address_text, progress, said);
    case DefaultInputForm::executable_with_dsdt:
        return found_or_missing(open_acpi_with_dsdt(input, input_file_name, load_address_text, progress, said));
    }
    return found_or_missing(std::nullopt);
}
