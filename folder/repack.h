// quilx-build --repack: every member of an image but the system BIOS packed again with the best
// encoder, the chain closed up behind each member that shrank, and what it freed, member by
// member. Nothing here prints; the checksums are the caller's to fix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/member_repack.h"
#include "reports/inspection.h"

struct RepackedMember {
    unsigned row = 0;  // in the image before the repack
    std::string name;
    std::string kind_id;
    MemberRepack repack;  // its bytes are dropped once written
};

struct RepackReport {
    std::vector<RepackedMember> members;  // in chain order
    std::uint64_t bytes_before = 0;       // the spans of the members repacked or kept
    std::uint64_t bytes_after = 0;
    bool changed = false;  // a member shrank and the image was written
};

// The members a repack packs again: every member of the chain but the system BIOS, as chain steps.
std::vector<ChainStep> repackable_members(ImageView image, const ImageInspection& inspection);

// Repacks image's members (on the calling thread and at most helpers further threads; the bytes
// are the same for any number).
RepackReport repack_image(ImageBytes& image, std::size_t helpers);

// The report in lines: one for each member ("row 2 \"VGA.ROM\" (vga): 24510 -> 23876 bytes, 634
// freed"), and the total last.
std::vector<std::string> repack_report_lines(const RepackReport& report);
