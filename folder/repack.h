// quilx-build --repack: every member of an image but the system BIOS packed again with the best
// encoder, the chain closed up behind each member that shrank, and what that freed, member by
// member (reports/repack_room.h). Nothing here prints; the checksums are the caller's to fix.
#pragma once

#include <cstddef>

#include "image/layout.h"
#include "reports/repack_room.h"

struct RepackReport {
    RepackRoom room;       // rows as the image had them before the repack
    bool changed = false;  // a member shrank and the image was written
};

// Repacks image's members (on the calling thread and at most helpers further threads; the bytes
// are the same for any number). An image that may not be repacked is left as it is, the room
// saying why.
RepackReport repack_image(ImageBytes& image, std::size_t helpers);
