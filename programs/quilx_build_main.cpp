// quilx-build: an image from a folder that quilx-inspect --unpack wrote (and the user edited).
//
//   quilx-build DIR OUT
//
// Reads DIR/manifest.json, the base image and the member files it names, and writes OUT all or
// nothing (a temporary file beside it, synced, read back, renamed). Nothing else is written;
// a refusal names the entry and the reason on standard error, exit status 1, and OUT stays as
// it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "folder/manifest.h"
#include "folder/folder_build.h"
#include "programs/program_options.h"

namespace {

constexpr std::string_view program_name = "quilx-build";

constexpr std::string_view usage_text =
    "Usage: quilx-build DIR OUT\n"
    "       quilx-build --help | --version\n"
    "Builds the image OUT from the folder DIR that quilx-inspect --unpack wrote:\n"
    "members whose file was changed are replaced, entries removed from\n"
    "DIR/manifest.json are released and new entries are added. An untouched folder\n"
    "gives the unpacked image byte for byte. Only OUT is written.\n";

// The largest manifest read: far more than the entries of any image need.
constexpr std::uint64_t largest_manifest_size = 16u << 20;

int refuse(const std::string& text)
{
    console_write(std::string(program_name) + ": " + text + "\n");
    return exit_failure;
}

FolderFile read_folder_file(const std::string& folder, const std::string& name)
{
    WholeFile file = read_whole_file(folder + "/" + name, largest_image_size);
    if (file.error != 0 || file.too_large || file.device) {
        return FolderFile{std::nullopt, read_failure_text(file)};
    }
    return FolderFile{std::move(file.bytes), {}};
}

int run_build(const std::string& folder, const std::string& out_path)
{
    std::string manifest_path = folder + "/" + std::string(manifest_file_name);
    WholeFile text = read_whole_file(manifest_path, largest_manifest_size);
    if (text.error != 0 || text.too_large || text.device) {
        return refuse(manifest_path + ": " + read_failure_text(text));
    }
    ManifestRead read =
        read_manifest(std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
    if (!read.manifest) {
        return refuse(manifest_path + ": " + read.problem);
    }
    BuiltImage built = build_image_from_folder(
        *read.manifest, [&folder](const std::string& name) { return read_folder_file(folder, name); });
    if (!built.image) {
        return refuse(manifest_path + ": " + built.problem + "; " + out_path + " is not written");
    }
    if (path_kind(out_path) == PathKind::directory) {
        return refuse(out_path + ": is a folder");
    }
    WriteResult written = commit_file(out_path, *built.image);
    if (!written.ok()) {
        return refuse(out_path + ": " + write_failure_text(written));
    }
    return exit_success;
}

}  // namespace

int program_main(int argc, char** argv)
{
    std::vector<std::string_view> words(argv + 1, argv + argc);
    if (words.size() == 1 && standard_option(words[0]) != StandardOption::none) {
        return show_standard_option(standard_option(words[0]), program_name, usage_text);
    }
    if (words.size() != 2 || words[0].empty() || words[1].empty() || words[0].front() == '-' ||
        words[1].front() == '-') {
        return show_usage_error(usage_text);
    }
    std::string folder(words[0]);
    std::string out_path(words[1]);
    return run_within_memory(program_name, [&folder, &out_path] { return run_build(folder, out_path); });
}
