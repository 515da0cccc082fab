// quilx-inspect: the facts of an image, read-only.
//
//   quilx-inspect [--verify] [--text] [--map OUT.svg] [--logo MEMBER OUT.bmp] [--extract MEMBER OUT] IMAGE
//
// Prints the facts as JSON (or with --text as a table) on standard output; --verify makes the
// exit status 1 when there is any problem and lists each on the console. --map, --logo and
// --extract write the files they name; the image itself is never written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/whole_files.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "reports/inspection_text.h"
#include "reports/space_map_svg.h"
#include "tools/inspect_command.h"
#include "tools/program_options.h"

namespace {

constexpr std::string_view program_name = "quilx-inspect";

constexpr std::string_view usage_text =
    "Usage: quilx-inspect [--verify] [--text] [--map OUT.svg] IMAGE\n"
    "       quilx-inspect [--logo MEMBER OUT.bmp] [--extract MEMBER OUT] IMAGE\n"
    "       quilx-inspect --help | --version\n"
    "Prints the layout, members, free space, checksums, boot-block VGA ROM and\n"
    "microcode records of IMAGE as JSON (--text: a table). IMAGE is only read.\n"
    "  --verify   exit status 1 when anything is wrong; each problem on stderr\n"
    "  --map      the compressed area drawn to scale, as an SVG picture\n"
    "  --logo     a stored logo or EPA pattern as a BMP picture\n"
    "  --extract  a member's expanded bytes\n"
    "  MEMBER     a load segment in hex (4000) or a listing row number (#2)\n";

// Messages go to the console, apart from out_write_raw, so the JSON or table on standard output
// stays parseable.
void report(const std::string& text)
{
    console_write(std::string(program_name) + ": " + text + "\n");
}

std::string member_words(const InspectedMember& member)
{
    return "row " + std::to_string(member.row) + " (" + member.kind + ")";
}

bool write_output(const InspectCommand& command, const std::string& path, std::span<const std::uint8_t> bytes)
{
    // Checked before anything is written, because replacing the file at this path would otherwise
    // replace the image being inspected.
    if (same_file(path, command.image_path)) {
        report(path + ": is the image; it is never written");
        return false;
    }
    WriteResult result = write_file_replacing(path, bytes);
    if (!result.ok()) {
        report(path + ": " + write_failure_text(result));
        return false;
    }
    return true;
}

std::string choice_words(const MemberChoice& choice)
{
    if (choice.by_row) {
        return "row " + std::to_string(choice.row);
    }
    // Four padded hex digits: segment 0x400 becomes "segment 0400", 12 characters and the
    // terminator in 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "segment %04X", choice.segment);
    return text;
}

// The expanded bytes of the chosen member, or nothing (with the reason on the console).
std::optional<std::vector<std::uint8_t>> member_data(ImageView image, const ImageInspection& inspection,
                                                     const MemberChoice& choice)
{
    const InspectedMember* member = chosen_member(inspection, choice);
    if (member == nullptr) {
        report("no member of " + choice_words(choice));
        return std::nullopt;
    }
    // The inspection has already tried the expansion, so its verdict is used here and
    // expanded_member_data is called only for members known to expand.
    if (member->expansion != ExpansionResult::expanded) {
        report(member_words(*member) + " does not expand" +
               (member->expansion_failure.empty() ? std::string() : ": " + member->expansion_failure));
        return std::nullopt;
    }
    MemberData data = expanded_member_data(image, *member);
    // A wrong CRC only warns: the bytes are still returned and written, and the exit status does
    // not change because of it.
    if (data.crc != member->header.data_crc) {
        report("warning: " + member_words(*member) + ": its data CRC does not hold");
    }
    // A field of a local is not moved implicitly on return; without std::move the whole expansion
    // would be copied.
    return std::move(data.bytes);
}

// False means that the file was not written and that the reason has already been reported, so the
// caller only has to remember the failure.
bool write_requested_file(const InspectCommand& command, const FileRequest& request, ImageView image,
                          const ImageInspection& inspection)
{
    // The map is drawn from the whole inspection and has no use for request.member, so it is
    // handled before a member is looked up.
    if (request.kind == FileKind::map) {
        std::string svg = space_map_svg(inspection, command.image_path);
        return write_output(command, request.path,
                            std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    }
    std::optional<std::vector<std::uint8_t>> data = member_data(image, inspection, request.member);
    if (!data) {
        return false;
    }
    if (request.kind == FileKind::extract) {
        return write_output(command, request.path, *data);
    }
    BitmapExport picture = export_bitmap(*data);
    // An empty bmp marks data that is not a bitmap, with the reason in problem. Such a member can
    // still be written by an extract request, which returns above.
    if (picture.bmp.empty()) {
        report(choice_words(request.member) + " is no stored bitmap: " + picture.problem);
        return false;
    }
    return write_output(command, request.path, picture.bmp);
}

int run_inspection(const InspectCommand& command)
{
    WholeFile file = read_whole_file(command.image_path, largest_image_size);
    if (file.error != 0 || file.too_large || file.device) {
        report(command.image_path + ": " + read_failure_text(file));
        return exit_failure;
    }
    // The view borrows file.bytes, so file must stay alive and unchanged until the last requested
    // file has been written.
    ImageView image = file.bytes;
    ImageInspection inspection = inspect_image(image);
    // The facts are printed and flushed before any file is attempted, so a failing request does
    // not cost the user the report.
    out_write_raw(command.text ? inspection_text(inspection, command.image_path) : inspection_json(inspection));
    out_flush();
    bool files_written = true;
    for (const FileRequest& request : command.files) {
        // The call stands left of && so that it runs even after an earlier failure. With the first
        // request failing and the second succeeding, both are tried and the result stays false.
        files_written = write_requested_file(command, request, image, inspection) && files_written;
    }
    if (command.verify) {
        for (const InspectionProblem& problem : inspection.problems) {
            report(command.image_path + ": " + problem_words(problem));
        }
    }
    // Problems count only under --verify: an image with two problems and all files written exits
    // with exit_success without the option and exit_failure with it.
    bool verified = !command.verify || inspection.problems.empty();
    return files_written && verified ? exit_success : exit_failure;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> words(argv + 1, argv + argc);
    // A standard option is honoured only as the sole word; next to other words it goes to
    // parse_command like the rest. The words are views into argv, which lasts as long as the
    // program.
    if (words.size() == 1 && standard_option(words[0]) != StandardOption::none) {
        return show_standard_option(standard_option(words[0]), program_name, usage_text);
    }
    std::optional<InspectCommand> command = parse_command(words);
    if (!command) {
        return show_usage_error(usage_text);
    }
    return run_inspection(*command);
}
