// The room a repack frees: every member of the chain but the system BIOS packed again with the
// best encoder (image/member_repack.h), measured member by member. quilx-inspect --repack-room
// shows what quilx-build --repack would free; the build reports what it freed in the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/member_repack.h"
#include "reports/inspection.h"

struct MemberRoom {
    unsigned row = 0;
    std::string name;
    std::string kind_id;
    RepackEnd end = RepackEnd::left;
    std::uint32_t span_before = 0;
    std::uint32_t span_after = 0;
    std::string reason;  // why it was left
};

struct RepackRoom {
    // Why the image is not repacked at all (then members is empty): closing the chain up would
    // overwrite bytes that are no free space, or move the system BIOS member.
    std::string refusal;
    std::vector<MemberRoom> members;  // in chain order
    std::uint64_t bytes_before = 0;   // the spans of the members packed again (smaller or not)
    std::uint64_t bytes_after = 0;
};

// The members a repack packs again: every member of the chain but the system BIOS, as chain steps.
std::vector<ChainStep> repackable_members(ImageView image, const ImageInspection& inspection);

// Why the inspected image may not be repacked; empty when it may. The chain must end in free
// space that is all 0xFF up to area_end (the bytes a closing up fills) but for the checksum
// bytes, which the fix-ups write again after it, and the system BIOS member must not lie in the
// chain behind a member that could move it.
std::string repack_refusal(ImageView image, const ImageInspection& inspection);

// The room of the planned repacks of repackable_members(image, inspection), in the same order.
RepackRoom room_of_repacks(const ImageInspection& inspection, const std::vector<MemberRepack>& repacks);

// Packs the members of the inspected image again, on the calling thread and at most helpers
// further threads, and measures what that frees; the image is only read.
RepackRoom measure_repack_room(ImageView image, const ImageInspection& inspection, std::size_t helpers);

std::uint64_t bytes_freed(const RepackRoom& room);

// The room in lines: one for each member ("row 2 \"VGA.ROM\" (vga): 24510 -> 23876 bytes, 634
// freed"), and the total last ("members repacked: 191622 -> 187981 bytes, 3641 freed").
std::vector<std::string> repack_room_lines(const RepackRoom& room);
