// The manifest reader over any text, and the build of an image from what it reads: a manifest
// that reads writes back to JSON that reads again to the same text; a build reads only the files
// the manifest names, never throws, and gives either an image of the base's size or a refusal
// with its reason. The base is an image of sound members whose chain ends in free space (so
// that the manifest's adds and replacements are made), or, for an input of odd length, one
// whose chain is the input.
#include <cstdlib>
#include <string>
#include <string_view>

#include "folder_fuzz_image.h"
#include "folder/manifest.h"
#include "folder/folder_build.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ManifestRead read = read_manifest(text);
    if (!read.manifest) {
        if (read.problem.empty()) {
            std::abort();
        }
        return 0;
    }
    std::string json = manifest_json(*read.manifest);
    ManifestRead again = read_manifest(json);
    if (!again.manifest || manifest_json(*again.manifest) != json) {
        std::abort();
    }
    // Every file but the base holds the input.
    static ImageBytes base;
    base = (size & 1) != 0 ? folder_fuzz::image_from(std::span<const std::uint8_t>(data, size))
                           : folder_fuzz::sound_chain_image();
    BuiltImage built = build_image_from_folder(*read.manifest, [&](const std::string& name) {
        if (!stays_in_folder(name)) {
            std::abort();
        }
        if (name == read.manifest->base) {
            return FolderFile{base, {}};
        }
        return FolderFile{ImageBytes(data, data + size), {}};
    });
    if (built.image ? built.image->size() != base.size() : built.problem.empty()) {
        std::abort();
    }
    return 0;
}
