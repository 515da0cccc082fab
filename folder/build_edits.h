// The edits of quilx-build in the library's words: every call from the build into operations/
// is here. The add and the release are the DOS front's own (the same slots, the same compressed
// bytes, the same replacement), run without work files; the build leaves their DOS words unsaid
// and says what went wrong in its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <string>

#include "image/chain.h"
#include "lzh/codec.h"
#include "lzh/member_header.h"
#include "operations/image_edit.h"
#include "preparation/reason.h"

struct ComponentAdd {
    std::string kind_id;
    std::uint16_t load_segment = 0;
    std::uint16_t load_offset = 0;
    std::string stored_name;
    std::span<const std::uint8_t> rom_file;  // the file as the add's RomFile
    bool store_only = false;                 // packed "-lh0-" (else "-lh5-" where it pays, as the add packs)
    bool compressed = false;                 // packed "-lh5-", refused where compression does not pay
    bool accept_damaged = false;             // a damaged option ROM is meant
    Packing packing = Packing::exact;        // the encoder of its member
};

struct EditResult {
    bool done = false;
    std::string problem;  // why not
    MemberHeader added;   // of an add that was done: the member as written (its slot stamped)
};

// Releases the members at the positions: in one pass where each is a member start of the chain
// from the lowest of them, else one after the other from the highest down.
EditResult release_members_of_build(ImageEdit& edit, std::vector<std::uint32_t> positions);

// The member of an add made before the add (its source prepared and compressed): it depends on the
// layout and the add alone, so the members of a build are made at once, on several threads,
// before any edit.
struct MadeComponent {
    std::optional<CompressedMember> member;  // none when the source was refused
    std::string load_address_text;
    Reason refusal = Reason::none;
    std::string refusal_words;  // the words of a refusal that needs no image to be said
};
MadeComponent make_component_of_build(const ImageLayout& layout, const ComponentAdd& add);

// Adds the made member as the add does; the image was edited after it was made by releases and
// earlier adds only.
EditResult add_component_of_build(ImageEdit& edit, const ComponentAdd& add, const MadeComponent& made);

// Where the chain ends in free space, as the adds of one build learn it (walked once, then
// followed from member to member as they are written).
struct ChainEndCursor {
    bool known = false;
    ChainStep end;  // free_space, or what ends the chain instead
};

// The made member written at the chain's end without the add's removal of the members of its
// segment: the add of a kind whose segment no other member holds (what the add itself writes,
// without its walk), and the replacement of one of several rows that share a segment.
EditResult append_component_of_build(ImageEdit& edit, const MadeComponent& made, ChainEndCursor& end);

// Whether the add of the segment takes a slot (VGA, PCI, ISA) rather than the segment's place.
bool takes_a_slot(std::uint16_t segment);
// The checksum fix-ups of a run that changed the image.
void fix_checksums_of_build(ImageEdit& edit);
