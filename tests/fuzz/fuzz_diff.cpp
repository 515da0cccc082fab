// The diff of two images made from the two halves of the input: no read outside either image,
// the same image diffs as the same with nothing named, and two images diff as different exactly
// when their bytes differ, in both directions; the JSON and the summary are made every time.
#include <cstdlib>
#include <string>

#include "folder_fuzz_image.h"
#include "reports/image_diff.h"
#include "reports/inspection.h"

namespace {

bool names_nothing(const ImageDiff& diff)
{
    return diff.members.empty() && diff.ranges.empty() && diff.microcode.empty() && !diff.free_space_changed &&
           !diff.checksums_changed && !diff.vga_changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> input(data, size);
    ImageBytes old_image = folder_fuzz::image_from(input.first(size / 2));
    ImageBytes new_image = folder_fuzz::image_from(input.subspan(size / 2));
    ImageInspection old_inspection = inspect_image(old_image);
    ImageInspection new_inspection = inspect_image(new_image);
    ImageDiff itself = diff_images(old_image, old_inspection, old_image, old_inspection);
    if (images_differ(itself) || !names_nothing(itself)) {
        std::abort();
    }
    ImageDiff forward = diff_images(old_image, old_inspection, new_image, new_inspection);
    ImageDiff backward = diff_images(new_image, new_inspection, old_image, old_inspection);
    bool differ = old_image != new_image;
    if (images_differ(forward) != differ || images_differ(backward) != differ ||
        (differ && (names_nothing(forward) || names_nothing(backward)))) {
        std::abort();
    }
    std::string json = diff_json(forward, old_inspection, new_inspection, "fuzz");
    std::string text = diff_text(backward);
    if (json.empty() || text.empty()) {
        std::abort();
    }
    return 0;
}
