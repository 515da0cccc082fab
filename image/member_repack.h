// Packing the members of the chain again with the best -lh5- encoder: each member's data
// expanded, packed anew and put back under its own header (every field kept but packed_size, the
// header sealed again), where that takes fewer bytes; the chain then closes up behind each member
// that shrank. A member whose data does not come back cleanly is left as it is, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/chain.h"
#include "image/layout.h"

enum class RepackEnd {
    smaller,      // the best stream takes fewer bytes: bytes holds the member's new span
    not_smaller,  // the best stream is no shorter: the member keeps its bytes
    left,         // the member was not packed again (reason says why)
};

struct MemberRepack {
    std::uint32_t position = 0;     // in the image the repack was planned on
    std::uint32_t span_before = 0;  // the bytes the member takes there (header, data, end byte)
    std::uint32_t span_after = 0;   // after the repack: span_before unless smaller
    RepackEnd end = RepackEnd::left;
    std::string reason;  // for left: "it does not expand cleanly: ..."
    ImageBytes bytes;    // for smaller: the new span
};

// The repack of each member (in the order given; each a member entry of image's chain), packed
// on the calling thread and at most helpers further threads. The result is the same whatever the
// number of threads.
// A member that passes area_end is left: the chain is closed up only below it.
std::vector<MemberRepack> plan_member_repacks(ImageView image, std::span<const ChainStep> members,
                                              std::uint32_t area_end, std::size_t helpers);

// Writes every smaller member into image (which the repacks were planned on) and moves the chain
// behind it down, the freed bytes up to area_end becoming free space. True when a byte changed.
bool apply_member_repacks(ImageBytes& image, const std::vector<MemberRepack>& repacks, std::uint32_t area_end);
