// The repack of a generated image (fuzz_image.h): no read or write outside the image, whatever
// its chain. A refused repack leaves every byte; one that goes on keeps every member that was
// packed again expanding to the same bytes under the same header fields, grows the free space
// by exactly the room it reports, and that room is the one measured on the image before. The
// same repack on one thread and on several gives the same bytes.
#include <cstdlib>

#include "folder/repack.h"
#include "fuzz_image.h"
#include "reports/inspection.h"

namespace {

void check_members(ImageView before, const ImageInspection& old_facts, ImageView after,
                   const ImageInspection& new_facts, const RepackRoom& room)
{
    if (new_facts.members.size() != old_facts.members.size()) {
        std::abort();
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < old_facts.members.size(); ++i) {
        const InspectedMember& old_member = old_facts.members[i];
        const InspectedMember& new_member = new_facts.members[i];
        if (next < room.members.size() && room.members[next].row == old_member.row) {
            bool repacked = room.members[next++].end == RepackEnd::smaller;
            if (repacked &&
                (new_member.header.name != old_member.header.name ||
                 new_member.header.load_segment != old_member.header.load_segment ||
                 new_member.header.load_offset != old_member.header.load_offset ||
                 new_member.header.original_size != old_member.header.original_size || !new_member.header_sum_holds ||
                 expanded_member_data(after, new_member).bytes != expanded_member_data(before, old_member).bytes)) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ImageBytes image;
    fuzz_image::make_image(image, std::span<const std::uint8_t>(data, size));
    ImageInspection old_facts = inspect_image(image);
    if (old_facts.status != LayoutStatus::found) {
        return 0;
    }
    RepackRoom measured = measure_repack_room(image, old_facts, 0);
    ImageBytes alone = image;
    RepackReport report = repack_image(alone, 0);
    ImageBytes shared = image;
    repack_image(shared, 3);
    if (alone != shared || repack_room_lines(report.room) != repack_room_lines(measured)) {
        std::abort();
    }
    if (!report.room.refusal.empty() || !report.changed) {
        if (alone != image) {
            std::abort();
        }
        return 0;
    }
    ImageInspection new_facts = inspect_image(alone);
    if (new_facts.free_space.size != old_facts.free_space.size + bytes_freed(report.room)) {
        std::abort();
    }
    check_members(image, old_facts, alone, new_facts, report.room);
    return 0;
}
