// quilx-build's work: an image from an unpacked folder. The manifest is compared with its base
// image: an entry whose file (or picture) differs from the member's expansion, or whose name,
// load address or method was edited, is replaced; a row missing from the manifest is released;
// an entry without a row is added. The base must be the image the manifest describes (its
// layout and each row's informational facts), and no add may remove a member the manifest
// keeps. Untouched, the base comes back byte for byte. Files are read through the caller's
// reader; nothing here writes a file or prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reports/inspection.h"
#include "folder/manifest.h"
#include "folder/repack.h"
#include "folder/unpack.h"

struct FolderFile {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string problem;  // why it could not be read
};
using FolderReader = std::function<FolderFile(const std::string& name)>;

struct BuiltImage {
    std::optional<std::vector<std::uint8_t>> image;
    std::string problem;  // "member 3 (row 2, vga): ..." when the build is refused
    // The plan of the build, one line an edit: the releases of rows the manifest no longer names,
    // then each replacement and add in manifest order (kind, slot, name, sizes, method), and last
    // the free space before and after ("free space 1234 -> 1000 bytes").
    std::vector<std::string> plan;
    // What the user is to know of a build that goes on: "member 3 (row 2, vga): its file changed
    // and the stored name \"VGA.ROM\" is kept".
    std::vector<std::string> notes{};
    std::optional<RepackReport> repack{};  // what --repack did
};

// How a build packs. best: every member it makes goes through the best encoder, whatever its
// entry says. repack: every member of the result but the system BIOS is packed again with it.
// helpers: the further threads the packing may run on (the bytes are the same for any number).
struct BuildOptions {
    bool best = false;
    bool repack = false;
    std::size_t helpers = 0;
};

// The plan of an unpacked folder with a BMP picture beside each logo and EPA pattern that
// converts to one (its file added to the plan's files after the member's).
UnpackPlan unpack_with_pictures(ImageView image, const ImageInspection& inspection, std::string_view tool_version);

BuiltImage build_image_from_folder(const Manifest& manifest, const FolderReader& read,
                                   const BuildOptions& options = {});

// Whether a file name of the manifest stays in the folder: no separator, no drive, not "." or
// "..", no control byte.
bool stays_in_folder(const std::string& name);
