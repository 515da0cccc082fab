// The folder round trip over generated images (fuzz_image.h): the image unpacked (its member
// files named from the stored names the image holds), the manifest written and read back, and
// the build of it: the same bytes as the image, wherever the image unpacks. Then one edit that
// the input picks, as a user makes it in the folder: an entry removed (a release), a member's
// file or picture given other bytes (a replacement), or a new entry of a kind with the input's
// bytes as its file (an add); its build is an image of the same size or a refusal with its
// reason, and adds no member that claims more than the image can use. Everything stays in
// memory: nothing is written.
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "image/chain.h"
#include "folder/folder_build.h"
#include "folder/manifest.h"
#include "folder/unpack.h"
#include "fuzz_image.h"
#include "reports/inspection.h"

namespace {

using Folder = std::map<std::string, std::vector<std::uint8_t>>;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

// The kinds a new entry is given: plain ones, the slot kinds, a picture kind and one that is
// none.
constexpr std::string_view new_kinds[] = {"oem3", "vga", "pci", "isa", "logo", "epa", "mib", "cpucode", "other",
                                          "nothing"};

BuiltImage build(const Folder& folder)
{
    ManifestRead read = read_manifest(std::string(
        reinterpret_cast<const char*>(folder.at(std::string(manifest_file_name)).data()),
        folder.at(std::string(manifest_file_name)).size()));
    require(read.manifest.has_value());
    return build_image_from_folder(*read.manifest, [&folder](const std::string& name) {
        require(stays_in_folder(name));
        auto found = folder.find(name);
        return found == folder.end() ? FolderFile{std::nullopt, "missing"} : FolderFile{found->second, {}};
    });
}

void put_manifest(Folder& folder, const Manifest& manifest)
{
    std::string json = manifest_json(manifest);
    folder[std::string(manifest_file_name)] = std::vector<std::uint8_t>(json.begin(), json.end());
}

enum class Edit { release, replace_file, replace_picture, add };

// The edit of the input on the unpacked folder.
void edit_folder(Folder& folder, Manifest& manifest, fuzz_image::InputBytes& in)
{
    auto edit = static_cast<Edit>(in.byte() % 4);
    std::size_t index = manifest.members.empty() ? 0 : in.byte() % manifest.members.size();
    std::span<const std::uint8_t> bytes = in.take(in.word() % 0x2000);
    std::vector<std::uint8_t> content(bytes.begin(), bytes.end());
    if (edit == Edit::add || manifest.members.empty()) {
        ManifestEntry entry;
        entry.kind = std::string(new_kinds[index % std::size(new_kinds)]);
        if (entry.kind == "other") {
            entry.load_segment = in.word();
        }
        entry.file = "new.bin";
        folder["new.bin"] = std::move(content);
        manifest.members.push_back(std::move(entry));
        return;
    }
    ManifestEntry& entry = manifest.members[index];
    if (edit == Edit::release) {
        manifest.members.erase(manifest.members.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (edit == Edit::replace_picture && entry.bitmap) {
        folder[*entry.bitmap] = std::move(content);
    } else if (entry.file) {
        folder[*entry.file] = std::move(content);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_image::InputBytes in{std::span<const std::uint8_t>(data, size)};
    // The edit's bytes first (at most a few KiB), the image of the rest.
    std::size_t edit_bytes = std::min<std::size_t>(size, 5 + in.word() % 0x2000);
    fuzz_image::InputBytes edit_input{in.bytes.subspan(in.at, std::min(edit_bytes, size - in.at))};
    static ImageBytes image;
    fuzz_image::make_image(image, in.bytes.subspan(std::min(size, in.at + edit_bytes)));

    // Only what quilx-inspect --unpack unpacks: an image whose layout is found and that is a BIOS
    // image (it refuses the rest, writing nothing).
    ImageInspection inspection = inspect_image(image);
    if (inspection.status != LayoutStatus::found || !is_bios_image(image, inspection.layout)) {
        return 0;
    }
    UnpackPlan plan = unpack_with_pictures(image, inspection, "fuzz");
    Folder folder;
    folder[plan.manifest.base] = image;
    std::set<std::string> names{plan.manifest.base, std::string(manifest_file_name)};
    for (UnpackFile& file : plan.files) {
        require(stays_in_folder(file.name) && names.insert(file.name).second);
        folder[file.name] = std::move(file.bytes);
    }
    put_manifest(folder, plan.manifest);
    BuiltImage same = build(folder);
    require(same.image.has_value() && *same.image == image);

    edit_folder(folder, plan.manifest, edit_input);
    put_manifest(folder, plan.manifest);
    BuiltImage edited = build(folder);
    require(edited.image ? edited.image->size() == image.size() : !edited.problem.empty());
    if (edited.image && member_beyond_limit(inspection) == nullptr) {
        require(member_beyond_limit(inspect_image(*edited.image)) == nullptr);
    }
    return 0;
}
