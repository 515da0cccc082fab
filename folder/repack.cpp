#include "folder/repack.h"

RepackReport repack_image(ImageBytes& image, std::size_t helpers)
{
    RepackReport report;
    ImageInspection inspection = inspect_image(image);
    report.room.refusal = repack_refusal(image, inspection);
    if (!report.room.refusal.empty()) {
        return report;
    }
    std::vector<ChainStep> steps = repackable_members(image, inspection);
    std::vector<MemberRepack> repacks = plan_member_repacks(image, steps, inspection.layout.area_end, helpers);
    report.room = room_of_repacks(inspection, repacks);
    report.changed = apply_member_repacks(image, repacks, inspection.layout.area_end);
    return report;
}
