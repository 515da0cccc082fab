// The inspection over damaged images: the layout, the walk, every member's strict expansion,
// the checksums, the boot-block VGA ROM and the microcode records; then, for one input in two
// as the input chooses (fuzz_image::target_choice), one of the three documents made of them
// (JSON, table, map) or the expansion of each member that expands as an unpack or extract makes
// it, with its bitmap export. Each document costs about as much as the inspection itself, and
// what the writers do depends on little of the image (a document's every branch is reached by a
// few kinds of inspection); the inspection, where most of what an image can do lies, so runs on
// as many images as can be. No read or write outside the image, no hang, no crash, the image
// untouched, a JSON document that names every problem, and a member's expansion of the size and
// CRC the inspection found.
#include <cstdlib>
#include <string>

#include "fuzz_image.h"
#include "preparation/bitmap_export.h"
#include "reports/inspection.h"
#include "reports/inspection_json.h"
#include "reports/inspection_text.h"
#include "reports/space_map_svg.h"

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void check_json(const ImageInspection& inspection)
{
    std::string json = inspection_json(inspection, "fuzz");
    require(json.find("\"verified\": ") != std::string::npos);
    require(inspection.problems.empty() == (json.find("\"verified\": true") != std::string::npos));
}

void check_expansions(ImageView image, const ImageInspection& inspection)
{
    for (const InspectedMember& member : inspection.members) {
        if (member.expansion == ExpansionEnd::expanded) {
            MemberData expanded = expanded_member_data(image, member);
            require(expanded.bytes.size() == member.expanded_size && expanded.crc == member.found_crc);
            export_bitmap(expanded.bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ImageBytes image;
    static ImageBytes before;
    std::span<const std::uint8_t> input(data, size);
    fuzz_image::make_image(image, input);
    before = image;
    ImageInspection inspection = inspect_image(image);
    switch (fuzz_image::target_choice(input)) {
    case 0:
        check_json(inspection);
        break;
    case 1:
        require(!inspection_text(inspection, "fuzz.bin").empty());
        break;
    case 2: {
        std::string svg = space_map_svg(inspection, "fuzz.bin");
        require(svg.size() >= 7 && svg.rfind("</svg>\n") == svg.size() - 7);
        break;
    }
    case 3:
        check_expansions(image, inspection);
        break;
    default:
        break;  // the inspection alone
    }
    require(image == before);
    return 0;
}
