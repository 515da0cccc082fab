// quilx-inspect: the facts of an image, read-only.
//
//   quilx-inspect [--verify] [--text] [--map OUT.svg] [--logo MEMBER OUT.bmp] [--extract MEMBER OUT] IMAGE
//   quilx-inspect --unpack DIR IMAGE
//   quilx-inspect --diff OTHER [--text] IMAGE
//
// Prints the facts as JSON (or with --text as a table) on standard output; --verify makes the
// exit status 1 when there is any problem and lists each on the console. --map, --logo and
// --extract write the files they name; the image itself is never written. --unpack writes the
// image as a folder that quilx-build turns back into the image; --diff compares OTHER (the old
// image) with IMAGE and exits 0 when they are the same, 1 when they differ and 2 on trouble.
#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/chain.h"
#include "platform/console.h"
#include "platform/folder_files.h"
#include "platform/parallel_work.h"
#include "platform/whole_files.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "reports/inspection_text.h"
#include "reports/repack_room.h"
#include "reports/space_map_svg.h"
#include "programs/inspect_command.h"
#include "programs/program_options.h"
#ifdef QUILX_FOLDER_FEATURES
#include "folder/image_diff.h"
#include "folder/unpack.h"
#include "folder/folder_build.h"
#endif

namespace {

constexpr std::string_view program_name = "quilx-inspect";

constexpr std::string_view usage_text =
    "Usage: quilx-inspect [--verify] [--text] [--repack-room] [--map OUT.svg] IMAGE\n"
    "       quilx-inspect [--logo MEMBER OUT.bmp] [--extract MEMBER OUT] IMAGE\n"
    "       quilx-inspect --unpack DIR IMAGE\n"
    "       quilx-inspect --diff OTHER [--text] IMAGE\n"
    "       quilx-inspect --help | --version\n"
    "Prints the layout, members, free space, checksums, boot-block VGA ROM and\n"
    "microcode records of IMAGE as JSON (--text: a table). IMAGE is only read.\n"
    "  --verify   exit status 1 when anything is wrong; each problem on stderr\n"
    "  --repack-room  the bytes quilx-build --repack would free, measured by\n"
    "             packing every member again with the best encoder\n"
    "  --map      the compressed area drawn to scale, as an SVG picture\n"
    "  --logo     a stored logo or EPA pattern as a BMP picture\n"
    "  --extract  a member's expanded bytes\n"
    "  --unpack   every member as a file in the new folder DIR, with manifest.json\n"
    "  --diff     what differs from OTHER to IMAGE (status 1), --text in short\n"
    "  MEMBER     a load segment in hex (4000) or a listing row number (#2)\n";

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
    char text[16];
    std::snprintf(text, sizeof text, "segment %04X", choice.segment);
    return text;
}

// What an expansion is written to: memory, which holds no more than the image can use, or a
// file, which takes a member of any claim as it comes.
enum class ExpansionHolder { memory, file };

// The chosen member when it can be expanded into the holder, or nothing (with the reason on the
// console).
const InspectedMember* expandable_member(const ImageInspection& inspection, const MemberChoice& choice,
                                         ExpansionHolder holder)
{
    const InspectedMember* member = chosen_member(inspection, choice);
    if (member == nullptr) {
        report("no member of " + choice_words(choice));
        return nullptr;
    }
    bool streamed = holder == ExpansionHolder::file && member->expansion == ExpansionEnd::beyond_limit;
    if (member->expansion != ExpansionEnd::expanded && !streamed) {
        report(member_words(*member) + " does not expand" +
               (member->expansion_failure.empty() ? std::string() : ": " + member->expansion_failure));
        return nullptr;
    }
    return member;
}

void report_crc(const InspectedMember& member, std::uint16_t crc)
{
    if (crc != member.header.data_crc) {
        report("warning: " + member_words(member) + ": its data CRC does not hold");
    }
}

// The expanded bytes of the chosen member, held in memory (no more than the image can use: the
// inspection refuses a member that claims more), or nothing (with the reason on the console).
std::optional<std::vector<std::uint8_t>> member_data(ImageView image, const ImageInspection& inspection,
                                                     const MemberChoice& choice)
{
    const InspectedMember* member = expandable_member(inspection, choice, ExpansionHolder::memory);
    if (member == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    ByteSink keep = [&bytes](std::span<const std::uint8_t> chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    };
    StreamedMemberData data = stream_member_data(image, *member, keep, expansion_limit(image.size()));
    if (!data.failure.empty()) {
        report(member_words(*member) + " is not expanded: " + data.failure);
        return std::nullopt;
    }
    report_crc(*member, data.crc);
    return bytes;
}

// Writes the chosen member's expansion to the file as it comes: memory stays small whatever the
// member claims, and a member past the expansion limit is written too (the user named the file).
bool write_member_data(const InspectCommand& command, const FileRequest& request, ImageView image,
                       const ImageInspection& inspection)
{
    const InspectedMember* member = expandable_member(inspection, request.member, ExpansionHolder::file);
    if (member == nullptr) {
        return false;
    }
    if (same_file(request.path, command.image_path)) {
        report(request.path + ": is the image; it is never written");
        return false;
    }
    StreamedMemberData data;
    WriteResult result = write_file_from_pieces(request.path, [&](const PieceSink& sink) {
        data = stream_member_data(image, *member, sink, UINT64_MAX);
        return data.failure.empty();
    });
    if (!data.failure.empty()) {
        report(member_words(*member) + " is not expanded: " + data.failure);
        return false;
    }
    if (!result.ok()) {
        report(request.path + ": " + write_failure_text(result));
        return false;
    }
    report_crc(*member, data.crc);
    return true;
}

bool write_requested_file(const InspectCommand& command, const FileRequest& request, ImageView image,
                          const ImageInspection& inspection)
{
    if (request.kind == FileKind::map) {
        std::string svg = space_map_svg(inspection, command.image_path);
        return write_output(command, request.path,
                            std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    }
    if (request.kind == FileKind::extract) {
        return write_member_data(command, request, image, inspection);
    }
    std::optional<std::vector<std::uint8_t>> data = member_data(image, inspection, request.member);
    if (!data) {
        return false;
    }
    BitmapExport picture = export_bitmap(*data);
    if (picture.refusal != Reason::none) {
        report(choice_words(request.member) + " is no stored bitmap: " + stored_bitmap_problem(picture.refusal));
        return false;
    }
    return write_output(command, request.path, picture.bmp);
}

std::optional<WholeFile> read_image(const std::string& path)
{
    WholeFile file = read_whole_file(path, largest_image_size);
    if (file.error != 0 || file.too_large || file.device) {
        report(path + ": " + read_failure_text(file));
        return std::nullopt;
    }
    return file;
}

// --diff's status on trouble, and the status of a folder command that this build leaves out.
constexpr int exit_trouble = 2;

#ifdef QUILX_FOLDER_FEATURES
// The names an earlier unpack wrote into the folder, when it is one to update in place: a folder
// (no link) that holds the manifest of an earlier unpack, or that holds only names starting with
// a dot (".git": a folder kept in git, its files removed). Nothing for a folder to make whole.
std::optional<std::vector<std::string>> earlier_unpack_names(const std::string& folder)
{
    if (is_symbolic_link(folder) || path_kind(folder) != PathKind::directory) {
        return std::nullopt;
    }
    std::vector<std::string> present = names_in_folder(folder);
    if (present.empty()) {
        return std::nullopt;
    }
    ReadFolder held = open_folder_for_reading(folder);
    FolderFileRead text = held.open() ? read_file_in_folder(held, std::string(manifest_file_name), 16u << 20)
                                      : FolderFileRead{};
    close_folder(held);
    std::optional<Manifest> manifest;
    if (text.bytes) {
        manifest = read_manifest(std::string_view(reinterpret_cast<const char*>(text.bytes->data()), text.bytes->size()))
                       .manifest;
    }
    if (!manifest) {
        bool hidden_only = std::all_of(present.begin(), present.end(), [](const std::string& n) { return n[0] == '.'; });
        return hidden_only ? std::optional(std::vector<std::string>{}) : std::nullopt;
    }
    std::vector<std::string> names{std::string(manifest_file_name)};
    if (stays_in_folder(manifest->base)) {
        names.push_back(manifest->base);
    }
    // The files of rows, which the unpack wrote; a new entry's file is the user's.
    for (const ManifestEntry& entry : manifest->members) {
        if (!entry.row) {
            continue;
        }
        for (const std::optional<std::string>& name : {entry.file, entry.bitmap}) {
            if (name && stays_in_folder(*name)) {
                names.push_back(*name);
            }
        }
    }
    return names;
}

constexpr std::string_view change_words[] = {"added", "replaced", "removed"};

// The unpack into a folder an earlier unpack made: each file it changed said on the console.
int update_unpacked_folder(const std::string& folder, const std::vector<NewFolderFile>& files,
                           const std::vector<std::string>& previous)
{
    FolderUpdateResult update = update_folder_in_place(folder, files, previous);
    for (const FolderChange& change : update.changes) {
        report(folder + "/" + change.name + ": " + std::string(change_words[static_cast<std::size_t>(change.change)]));
    }
    if (!update.updated) {
        report(folder + ": " + update.problem + (update.refused ? "; nothing is changed" : ""));
        return exit_failure;
    }
    return exit_success;
}

// The folder: made whole by the unpack (DIR new or an empty folder), holding the base, the member
// files, their pictures and the manifest.
int run_unpack(const InspectCommand& command)
{
    // Whether DIR is a folder to update is settled first: of two unpacks that start at once into
    // a DIR that does not exist, both make it whole, and one of them wins.
    const std::string& folder = command.mode_path;
    std::optional<std::vector<std::string>> previous = earlier_unpack_names(folder);
    std::optional<WholeFile> file = read_image(command.image_path);
    if (!file) {
        return exit_failure;
    }
    ImageInspection inspection = inspect_image(file->bytes);
    if (inspection.status != LayoutStatus::found) {
        report(command.image_path + ": nothing to unpack: " + inspection.problems.front().text);
        return exit_failure;
    }
    if (!is_bios_image(file->bytes, inspection.layout)) {
        report(command.image_path + " is not a BIOS image: nothing is written");
        return exit_failure;
    }
    if (const InspectedMember* member = member_beyond_limit(inspection)) {
        report(command.image_path + ": " + member_words(*member) + ": " + member->expansion_failure +
               ": nothing is written");
        return exit_failure;
    }
    UnpackPlan plan = unpack_with_pictures(file->bytes, inspection, project_version());
    std::string manifest = manifest_json(plan.manifest);
    std::vector<NewFolderFile> files{{plan.manifest.base, file->bytes}};
    for (const UnpackFile& member_file : plan.files) {
        files.push_back({member_file.name, member_file.bytes});
    }
    files.push_back({std::string(manifest_file_name),
                     std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())});
    if (previous) {
        return update_unpacked_folder(folder, files, *previous);
    }
    NewFolderResult made = make_folder_whole(folder, files);
    if (!made.made) {
        report(folder + ": " + (made.link       ? std::string("is a symbolic link: the unpack makes its folder itself")
                                : made.occupied ? std::string("exists and is not an empty folder")
                                                : made.problem));
        return exit_failure;
    }
    return exit_success;
}

constexpr int exit_same = 0;
constexpr int exit_differ = 1;

int compare_images(const InspectCommand& command)
{
    std::optional<WholeFile> old_file = read_image(command.mode_path);
    std::optional<WholeFile> new_file = read_image(command.image_path);
    if (!old_file || !new_file) {
        return exit_trouble;
    }
    ImageInspection old_inspection = inspect_image(old_file->bytes);
    ImageInspection new_inspection = inspect_image(new_file->bytes);
    ImageDiff diff = diff_images(old_file->bytes, old_inspection, new_file->bytes, new_inspection);
    out_write_raw(command.text ? diff_text(diff) : diff_json(diff, old_inspection, new_inspection, project_version()));
    out_flush();
    return images_differ(diff) ? exit_differ : exit_same;
}

// A diff that runs out of memory is trouble, not a difference.
int run_diff(const InspectCommand& command)
{
    return run_within_memory(program_name, [&command] { return compare_images(command); }, exit_trouble);
}

int run_folder_command(const InspectCommand& command)
{
    return command.mode == InspectMode::unpack ? run_unpack(command) : run_diff(command);
}
#else
// Built without the JSON library that the folder's manifest and the diff are written with.
int run_folder_command(const InspectCommand& command)
{
    report(std::string(command.mode == InspectMode::unpack ? "--unpack" : "--diff") +
           " needs a build with the JSON library (nlohmann-json3-dev)");
    return exit_trouble;
}
#endif

int run_inspection(const InspectCommand& command)
{
    if (command.mode != InspectMode::facts) {
        return run_folder_command(command);
    }
    std::optional<WholeFile> file = read_image(command.image_path);
    if (!file) {
        return exit_failure;
    }
    ImageView image = file->bytes;
    ImageInspection inspection = inspect_image(image);
    std::optional<RepackRoom> room;
    if (command.repack_room && inspection.status == LayoutStatus::found) {
        room = measure_repack_room(image, inspection, available_helpers());
    }
    out_write_raw(command.text ? inspection_text(inspection, command.image_path, room)
                               : inspection_json(inspection, project_version(), room));
    out_flush();
    bool files_written = true;
    for (const FileRequest& request : command.files) {
        files_written = write_requested_file(command, request, image, inspection) && files_written;
    }
    if (command.verify) {
        for (const InspectionProblem& problem : inspection.problems) {
            report(command.image_path + ": " + problem_words(problem));
        }
        for (const std::string& left : leftover_temporaries(command.image_path)) {
            report(left + " is left from a write that was cut short");
        }
    }
    bool verified = !command.verify || inspection.problems.empty();
    return files_written && verified ? exit_success : exit_failure;
}

// The status for an output that lost what was written: --diff's status for trouble.
int run_program(int argc, char** argv, int& lost_status)
{
    std::vector<std::string_view> words(argv + 1, argv + argc);
    if (words.size() == 1 && standard_option(words[0]) != StandardOption::none) {
        return show_standard_option(standard_option(words[0]), program_name, usage_text);
    }
    std::optional<InspectCommand> command = parse_command(words);
    if (!command) {
        return show_usage_error(usage_text);
    }
    if (command->mode == InspectMode::diff) {
        lost_status = exit_trouble;
    }
    return run_inspection(*command);
}

}  // namespace

int program_main(int argc, char** argv)
{
    int lost_status = exit_failure;
    int status = run_within_memory(program_name, [argc, argv, &lost_status] { return run_program(argc, argv, lost_status); });
    return end_program(program_name, status, lost_status);
}
