// The plan of an unpacked image: the manifest and one file per member that expands, each named
// from its kind id, slot and stored name so that the name is safe on every host (no
// separator, no "..", no reserved device name, no control byte, no trailing dot or blank) and
// unique within the folder (whatever the case). The base (the image itself) goes beside them. Nothing here touches a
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

// The stem of a member's file names: its kind id, its slot as the listing shows it where the
// kind has slots, and its stored name ("vga1-VGA.ROM", "pciA-ipxe.rom", "group7-g.bin",
// "oem0-oemcode.bin"); the expansion is the stem and ".bin", a picture the stem and ".bmp". No
// row number: the same member has the same names in every image.
std::string member_file_stem(std::string_view kind_id, unsigned slot, std::string_view stored_name);

// Whether a file name is one the unpack gives the expansion of such a member: the stem and
// ".bin", or the stem, "+2" and on, and ".bin" where members share a stem.
bool is_member_file_name(std::string_view file, std::string_view kind_id, unsigned slot, std::string_view stored_name);
