// quilx-build: an image from a folder that quilx-inspect --unpack wrote (and the user edited).
//
//   quilx-build [--best] [--repack] [--verbose] DIR OUT
//   quilx-build --plan [--best] [--repack] DIR
//
// Reads DIR/manifest.json, the base image and the member files it names (regular files of DIR,
// never through a link), and writes OUT all or nothing (a temporary file beside it, synced, read
// back, renamed; in place, and said so, where a rename cannot serve). OUT is never in DIR nor a
// file the build read. Nothing else is written; a refusal names the entry and the reason on
// standard error, exit status 1, and OUT stays as it was. --plan writes nothing and prints what a
// build would do, one line an edit and the free space before and after, on standard output;
// --verbose prints the same lines on standard error as the build writes OUT.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/folder_files.h"
#include "platform/parallel_work.h"
#include "platform/whole_files.h"
#include "folder/manifest.h"
#include "folder/folder_build.h"
#include "programs/program_options.h"

namespace {

constexpr std::string_view program_name = "quilx-build";

constexpr std::string_view usage_text =
    "Usage: quilx-build [--best] [--repack] [--verbose] DIR OUT\n"
    "       quilx-build --plan [--best] [--repack] DIR\n"
    "       quilx-build --help | --version\n"
    "Builds the image OUT from the folder DIR that quilx-inspect --unpack wrote:\n"
    "members whose file was changed are replaced, entries removed from\n"
    "DIR/manifest.json are released and new entries are added. An untouched folder\n"
    "gives the unpacked image byte for byte. Only OUT is written.\n"
    "  --best     pack every member the build makes with the best encoder\n"
    "  --repack   pack every member but the system BIOS again with the best encoder\n"
    "             and say on standard error how many bytes that frees\n"
    "  --plan     what the build would do (release, replace, add, and with --best or\n"
    "             --repack that build's sizes and repack), nothing written\n"
    "  --verbose  the same lines on standard error as the build runs\n";

// The largest manifest read: far more than the entries of any image need.
constexpr std::uint64_t largest_manifest_size = 16u << 20;

int refuse(const std::string& text)
{
    console_write(std::string(program_name) + ": " + text + "\n");
    return exit_failure;
}

// The folder held open and every file the build read from it, so that OUT is never one of them.
struct FolderInputs {
    ReadFolder folder;
    std::vector<std::pair<std::string, FileId>> read;
};

FolderFile read_input(FolderInputs& inputs, const std::string& name, std::uint64_t size_limit)
{
    FolderFileRead file = read_file_in_folder(inputs.folder, name, size_limit);
    if (!file.bytes) {
        return FolderFile{std::nullopt, file.problem};
    }
    inputs.read.emplace_back(name, file.id);
    return FolderFile{std::move(file.bytes), {}};
}

// Why OUT may not be written ("" when it may): it lies in DIR, or it is a file the build read.
std::string out_refusal(const FolderInputs& inputs, const std::string& out_path)
{
    if (path_kind(out_path) == PathKind::directory) {
        return "is a folder";
    }
    if (lies_in_folder(out_path, inputs.folder)) {
        return "lies in the folder " + inputs.folder.path + ", which the build reads: OUT goes outside it";
    }
    std::optional<FileId> out = file_id_of(out_path);
    for (const auto& [name, id] : inputs.read) {
        if (out && *out == id) {
            return "is " + inputs.folder.path + "/" + name + ", which the build reads: it is never written";
        }
    }
    return {};
}

// The lines of a repack report, each after the prefix ("quilx-build: repack: ...").
std::string repack_lines(const RepackReport& report, std::string_view prefix)
{
    std::string lines;
    for (const std::string& line : repack_room_lines(report.room)) {
        lines += std::string(prefix) + "repack: " + line + "\n";
    }
    return lines;
}

struct BuildRequest {
    std::string folder;
    std::string out_path;  // empty for --plan
    bool plan_only = false;
    bool verbose = false;
    BuildOptions options;
};

int build_from(FolderInputs& inputs, const BuildRequest& request)
{
    const std::string& out_path = request.plan_only ? request.folder : request.out_path;
    std::string manifest_path = inputs.folder.path + "/" + std::string(manifest_file_name);
    FolderFile text = read_input(inputs, std::string(manifest_file_name), largest_manifest_size);
    if (!text.bytes) {
        return refuse(manifest_path + ": " + text.problem);
    }
    ManifestRead read =
        read_manifest(std::string_view(reinterpret_cast<const char*>(text.bytes->data()), text.bytes->size()));
    if (!read.manifest) {
        return refuse(manifest_path + ": " + read.problem);
    }
    BuiltImage built = build_image_from_folder(
        *read.manifest, [&inputs](const std::string& name) { return read_input(inputs, name, largest_image_size); },
        request.options);
    for (const std::string& note : built.notes) {
        console_write(std::string(program_name) + ": " + manifest_path + ": " + note + "\n");
    }
    if (!built.image) {
        return refuse(manifest_path + ": " + built.problem +
                      (request.plan_only ? std::string() : "; " + out_path + " is not written"));
    }
    std::string lines;
    for (const std::string& line : built.plan) {
        lines += line + "\n";
    }
    if (request.plan_only) {
        out_write_raw(lines + (built.repack ? repack_lines(*built.repack, "") : std::string()));
        out_flush();
        return exit_success;
    }
    if (request.verbose) {
        console_write(lines);
    }
    if (std::string refusal = out_refusal(inputs, out_path); !refusal.empty()) {
        return refuse(out_path + ": " + refusal);
    }
    if (built.repack) {
        console_write(repack_lines(*built.repack, std::string(program_name) + ": "));
    }
    for (const std::string& left : leftover_temporaries(out_path)) {
        console_write(std::string(program_name) + ": " + left + " is left from a write that was cut short\n");
    }
    WriteResult written = commit_file_contents(out_path, *built.image);
    if (!written.ok()) {
        return refuse(out_path + ": " + write_failure_text(written));
    }
    if (written.in_place) {
        console_write(std::string(program_name) + ": " + out_path +
                      ": written in place, not all or nothing (it has several hard links, is no regular file, or "
                      "its folder or owner allows no rename)\n");
    }
    return exit_success;
}

int run_build(const BuildRequest& request)
{
    FolderInputs inputs{open_folder_for_reading(request.folder), {}};
    if (!inputs.folder.open()) {
        return refuse(request.folder + ": " + inputs.folder.problem);
    }
    int status = build_from(inputs, request);
    close_folder(inputs.folder);
    return status;
}

}  // namespace

int program_main(int argc, char** argv)
{
    std::vector<std::string_view> words(argv + 1, argv + argc);
    if (words.size() == 1 && standard_option(words[0]) != StandardOption::none) {
        return end_program(program_name, show_standard_option(standard_option(words[0]), program_name, usage_text));
    }
    BuildRequest request;
    request.options.helpers = available_helpers();
    std::vector<std::string_view> operands;
    for (std::string_view word : words) {
        if (word == "--best") {
            request.options.best = true;
        } else if (word == "--repack") {
            request.options.repack = true;
        } else if (word == "--plan") {
            request.plan_only = true;
        } else if (word == "--verbose") {
            request.verbose = true;
        } else {
            operands.push_back(word);
        }
    }
    // --plan prints its lines on standard output; --verbose beside it adds nothing.
    std::size_t paths = request.plan_only ? 1 : 2;
    if (operands.size() != paths ||
        std::any_of(operands.begin(), operands.end(), [](std::string_view w) { return w.empty() || w.front() == '-'; })) {
        return show_usage_error(usage_text);
    }
    request.folder = std::string(operands[0]);
    request.out_path = request.plan_only ? std::string() : std::string(operands[1]);
    int status = run_within_memory(program_name, [&request] { return run_build(request); });
    return end_program(program_name, status);
}
