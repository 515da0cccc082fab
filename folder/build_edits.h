// The edits of quilx-build in the library's words: every call from the build into operations/
// is here. The add and the release are the DOS front's own (the same slots, the same compressed
// bytes, the same replacement), run without work files; the build leaves their DOS words unsaid
// and says what went wrong in its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lzh/member_header.h"
#include "operations/image_edit.h"

struct ComponentAdd {
    std::string kind_id;
    std::uint16_t load_segment = 0;
    std::uint16_t load_offset = 0;
    std::string stored_name;
    std::span<const std::uint8_t> rom_file;  // the file as the add's RomFile
    bool store_only = false;   // packed "-lh0-" (else "-lh5-" where it pays, as the add packs)
    bool compressed = false;   // packed "-lh5-", refused where compression does not pay
};

struct EditResult {
    bool done = false;
    std::string problem;  // why not
    MemberHeader added;   // of an add that was done: the member as written (its slot stamped)
};

EditResult release_member_of_build(ImageEdit& edit, std::uint32_t position);
EditResult add_component_of_build(ImageEdit& edit, const ComponentAdd& add);
// The add's member written at the chain's end without the add's removal of the members of its
// segment: the replacement of one of several rows that share a segment.
EditResult append_component_of_build(ImageEdit& edit, const ComponentAdd& add);
// The checksum fix-ups of a run that changed the image.
void fix_checksums_of_build(ImageEdit& edit);
