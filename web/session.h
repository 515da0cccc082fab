// What the page works on: an image opened from bytes, its inspection, and its edits. Each edit
// is a build of quilx-build: the current image unpacked in memory, one change made to its
// manifest (an entry removed, an entry's file replaced, an entry added) and the image built from
// them, with every check and refusal of a build. The image as opened is kept, so that what
// changed can be listed before the new image is taken. Nothing here touches a file or prints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/layout.h"
#include "reports/inspection.h"

struct PageSession {
    std::string name;  // the file name the user gave, for the reports
    ImageBytes opened;
    ImageInspection opened_inspection;
    ImageBytes current;
    ImageInspection inspection;  // of current
};

// The bytes a call gives back, or the reason in plain words when it gives none.
struct PageReply {
    bool ok = false;
    std::vector<std::uint8_t> bytes;  // the result, or the words of the problem
};

PageSession open_session(std::string name, std::span<const std::uint8_t> image);

PageReply inspection_json_reply(const PageSession& session);
PageReply inspection_text_reply(const PageSession& session);
PageReply space_map_reply(const PageSession& session);
// The problems of the image, one line each, as quilx-inspect --verify lists them; empty when
// there are none.
PageReply verify_reply(const PageSession& session);
// The kind ids a component can be added as, with their slot counts, as JSON:
// [{"kind":"logo","slots":1}, ...].
PageReply kinds_reply();

// The expanded bytes of the member of the row; the member as a BMP picture.
PageReply extract_reply(const PageSession& session, unsigned row);
PageReply logo_reply(const PageSession& session, unsigned row);

// The edits. slot answers which slot of a slot kind (vga, pci, isa) the add starts from; a kind
// "other" takes its load address ("SSSS:OOOO") from load_address. The image changes only when
// the edit succeeds and changes it; the reply then holds nothing, and otherwise why not.
PageReply add_to_session(PageSession& session, const std::string& kind, unsigned slot, const std::string& load_address,
                         const std::string& stored_name, std::span<const std::uint8_t> file);
PageReply replace_in_session(PageSession& session, unsigned row, std::span<const std::uint8_t> file);
PageReply release_from_session(PageSession& session, unsigned row);

// The member file of the bytes under stored_name, as quilx-member packs it (LoadAddress 8000:0);
// the expansion of the member at the start of a member file, as quilx-member unpacks it.
PageReply pack_member_file(const std::string& stored_name, std::span<const std::uint8_t> bytes);
PageReply unpack_member_file(std::span<const std::uint8_t> member);

// What changed from the image as opened to the current one: the diff as JSON and in short.
PageReply changes_json_reply(const PageSession& session);
PageReply changes_text_reply(const PageSession& session);
