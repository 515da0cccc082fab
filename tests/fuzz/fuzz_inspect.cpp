// The inspection over damaged images: the layout, the walk, every member's strict expansion,
// the checksums, the boot-block VGA ROM and the microcode records, and the three documents made
// of them (JSON, table, map), then the bitmap export of each member that expands: no read or
// write outside the image, no hang, no crash, and a JSON document that names every problem.
#include <cstdlib>
#include <string>

#include "fuzz_image.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "reports/inspection_text.h"
#include "reports/space_map_svg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ImageBytes image;
    static ImageBytes before;
    fuzz_image::make_image(image, std::span<const std::uint8_t>(data, size));
    before = image;
    ImageInspection inspection = inspect_image(image);
    std::string json = inspection_json(inspection, "fuzz");
    std::string text = inspection_text(inspection, "fuzz.bin");
    std::string svg = space_map_svg(inspection, "fuzz.bin");
    if (json.find("\"verified\": ") == std::string::npos || svg.rfind("</svg>\n") != svg.size() - 7 ||
        (inspection.problems.empty() != (json.find("\"verified\": true") != std::string::npos))) {
        std::abort();
    }
    for (const InspectedMember& member : inspection.members) {
        if (member.expansion == ExpansionResult::expanded) {
            MemberData expanded = expanded_member_data(image, member);
            if (expanded.bytes.size() != member.expanded_size || expanded.crc != member.found_crc) {
                std::abort();
            }
            export_bitmap(expanded.bytes);
        }
    }
    if (image != before) {
        std::abort();
    }
    return 0;
}
