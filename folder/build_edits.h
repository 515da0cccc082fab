// The edits of quilx-build in the library's words: every call from the build into operations/
// is here. The add and the release are the DOS front's own (the same slots, the same compressed
// bytes, the same replacement), run without work files; the build leaves their DOS words unsaid
// and says what went wrong in its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lzh/codec.h"
#include "operations/image_edit.h"
#include "preparation/reason.h"

struct ComponentAdd {
    std::string kind_id;
    std::uint16_t load_segment = 0;
    std::uint16_t load_offset = 0;
    std::string stored_name;
    std::span<const std::uint8_t> rom_file;  // the file as the add's RomFile
    bool accept_damaged = false;             // a damaged option ROM is meant
    Packing packing = Packing::exact;        // the encoder of its member
};

struct EditResult {
    bool done = false;
    std::string problem;  // why not
};

EditResult release_member_of_build(ImageEdit& edit, std::uint32_t position);
// The member of an add made before the add (its source prepared and compressed): it depends on the
// layout alone, so the members of a build are made at once, on several threads, before any edit.
struct MadeComponent {
    std::optional<CompressedMember> member;  // none when the source was refused
    std::string load_address_text;
    Reason refusal = Reason::none;
    std::string refusal_words;  // the words of a picture_unusable or too_large refusal
};
MadeComponent make_component_of_build(const ImageLayout& layout, const ComponentAdd& add);
// Adds the made member; the image was edited after it was made by releases and earlier adds only.
EditResult add_made_component_of_build(ImageEdit& edit, const ComponentAdd& add, const MadeComponent& made);
// The checksum fix-ups of a run that changed the image.
void fix_checksums_of_build(ImageEdit& edit);
