// The plan of an unpacked image: the manifest and one file per member that expands, each named
// from its row, its kind id and its stored name so that the name is safe on every host (no
// separator, no "..", no reserved device name, no control byte, no trailing dot or blank) and
// unique within the folder. The base (the image itself) goes beside them. Nothing here touches a
// file; quilx-inspect writes the plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/inspection.h"
#include "folder/manifest.h"

struct UnpackFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct UnpackPlan {
    Manifest manifest;
    std::vector<UnpackFile> files;  // the member files, in manifest order
};

UnpackPlan plan_unpack(ImageView image, const ImageInspection& inspection, std::string_view tool_version);

// The name of a member's file: "03-vga-VGA.ROM.bin" (extension ".bin", or ".bmp" for a picture).
std::string member_file_name_of(unsigned row, std::string_view kind_id, std::string_view stored_name,
                                std::string_view extension);
