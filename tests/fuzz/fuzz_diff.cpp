// The diff of two generated images (fuzz_image.h): the old one made of the first half of the
// input, the new one of the second half, or, when the first byte asks for it, the old one with
// the second half's patches over it (a few bytes apart rather than two other images). No read
// outside either image, the same image diffs as the same with nothing named, and two images
// diff as different exactly when their bytes differ, in both directions; the JSON and the
// summary are made every time.
#include <cstdlib>
#include <string>

#include "fuzz_image.h"
#include "folder/image_diff.h"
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
    bool patched = size > 0 && (data[0] & 1) != 0;
    static ImageBytes old_image;
    static ImageBytes new_image;
    fuzz_image::make_image(old_image, input.first(size / 2));
    if (patched) {
        new_image = old_image;
        fuzz_image::InputBytes patches{input.subspan(size / 2)};
        fuzz_image::put_damage(new_image, patches);
    } else {
        fuzz_image::make_image(new_image, input.subspan(size / 2));
    }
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
