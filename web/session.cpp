#include "web/session.h"

#include <algorithm>

#include "folder/build_edits.h"
#include "folder/image_diff.h"
#include "folder/manifest.h"
#include "image/kind_ids.h"
#include "image/slots.h"
#include "lzh/codec.h"
#include "preparation/bitmap_export.h"
#include "preparation/member_making.h"
#include "reports/inspection_json.h"
#include "reports/inspection_text.h"
#include "reports/space_map_svg.h"

namespace {

// The segments the kind table spans: every kind id but "other" has its slots among them.
constexpr std::uint16_t first_kind_segment = 0x4000;
constexpr std::uint16_t last_kind_segment = last_slot_segment;
// The LoadAddress of a member file packed without one, as quilx-member gives it.
constexpr std::string_view member_file_load_address = "8000:0";

PageReply bytes_reply(std::vector<std::uint8_t> bytes)
{
    return PageReply{true, std::move(bytes)};
}

PageReply text_reply(const std::string& text)
{
    return PageReply{true, std::vector<std::uint8_t>(text.begin(), text.end())};
}

PageReply refusal(const std::string& words)
{
    return PageReply{false, std::vector<std::uint8_t>(words.begin(), words.end())};
}

// The member of the row, or nothing.
const InspectedMember* member_of_row(const ImageInspection& inspection, unsigned row)
{
    if (row == 0) {
        return inspection.system_bios ? &*inspection.system_bios : nullptr;
    }
    auto found = std::find_if(inspection.members.begin(), inspection.members.end(),
                              [row](const InspectedMember& member) { return member.row == row; });
    return found == inspection.members.end() ? nullptr : &*found;
}

std::string row_words(unsigned row)
{
    return "row " + std::to_string(row);
}

std::string member_words(const InspectedMember& member)
{
    return row_words(member.row) + " (" + member.kind + ")";
}

// The expansion of the member of the row, or why there is none.
struct RowData {
    const InspectedMember* member = nullptr;
    MemberData data;
    std::string problem;
};

RowData row_data(const PageSession& session, unsigned row)
{
    RowData found;
    found.member = member_of_row(session.inspection, row);
    if (found.member == nullptr) {
        found.problem = "the image has no " + row_words(row);
        return found;
    }
    if (found.member->expansion != ExpansionEnd::expanded) {
        found.problem =
            member_words(*found.member) + " does not expand" +
            (found.member->expansion_failure.empty() ? std::string() : ": " + found.member->expansion_failure);
        return found;
    }
    found.data = expanded_member_data(session.current, *found.member);
    if (!found.data.expanded) {
        found.problem = member_words(*found.member) + " does not expand";
    }
    return found;
}

// The edit of a copy of the current image; the session takes the copy only when edit succeeds,
// with the checksums fixed as quilx-build fixes them.
template <typename EditSteps>
PageReply edited(PageSession& session, const EditSteps& steps)
{
    if (session.inspection.status != LayoutStatus::found) {
        return refusal("the file is no image that can be edited: " + session.inspection.problems.front().text);
    }
    ImageBytes image = session.current;
    OccupiedSlots occupied{};
    ImageEdit edit{image, session.inspection.layout, occupied};
    EditResult result = steps(edit);
    if (!result.done) {
        return refusal(result.problem);
    }
    fix_checksums_of_build(edit);
    session.current = std::move(image);
    session.inspection = inspect_image(session.current);
    return PageReply{true, {}};
}

// The load address of a new component of the kind and slot, or why there is none.
std::optional<std::uint16_t> segment_of_new(const std::string& kind, unsigned slot, const std::string& load_address,
                                            std::uint16_t& offset, std::string& problem)
{
    offset = 0;
    if (kind == system_bios_kind_id) {
        problem = "a system BIOS member cannot be added";
        return std::nullopt;
    }
    if (!is_known_kind_id(kind)) {
        problem = "unknown kind \"" + kind + "\"";
        return std::nullopt;
    }
    if (kind == other_kind_id) {
        std::uint16_t segment = 0;
        if (!read_load_address_words(load_address, segment, offset)) {
            problem = "a component of kind \"other\" needs its load address (SSSS:OOOO, hexadecimal)";
            return std::nullopt;
        }
        if (kind_id_of_segment(segment).id != other_kind_id) {
            problem = "load address " + load_address + " is kind \"" + kind_id_of_segment(segment).id +
                      "\": choose that kind instead";
            return std::nullopt;
        }
        return segment;
    }
    std::optional<std::uint16_t> segment = segment_of_kind_id(kind, slot);
    if (!segment) {
        problem = "kind \"" + kind + "\" has no slot " + std::to_string(slot);
    }
    return segment;
}

// A kind that holds one member (not a slot kind) whose member the image keeps: quilx-build
// refuses a new entry for it, and so does the page.
const InspectedMember* kept_member_of(const ImageInspection& inspection, std::uint16_t segment)
{
    if (slot_family_of_segment(segment) != nullptr) {
        return nullptr;
    }
    for (const InspectedMember& member : inspection.members) {
        if (member.header.load_segment == segment) {
            return &member;
        }
    }
    return nullptr;
}

// Whether the file is what the member holds already: its expansion, or its picture.
bool file_is_members_own(const RowData& found, std::span<const std::uint8_t> file)
{
    if (std::equal(file.begin(), file.end(), found.data.bytes.begin(), found.data.bytes.end())) {
        return true;
    }
    if (!kind_holds_bitmap(kind_id_of_segment(found.member->header.load_segment).id)) {
        return false;
    }
    std::vector<std::uint8_t> picture = export_bitmap(found.data.bytes).bmp;
    return !picture.empty() && std::equal(file.begin(), file.end(), picture.begin(), picture.end());
}

}  // namespace

PageSession open_session(std::string name, std::span<const std::uint8_t> image)
{
    PageSession session;
    session.name = std::move(name);
    session.opened.assign(image.begin(), image.end());
    session.opened_inspection = inspect_image(session.opened);
    session.current = session.opened;
    session.inspection = session.opened_inspection;
    return session;
}

PageReply inspection_json_reply(const PageSession& session)
{
    return text_reply(inspection_json(session.inspection, QUILX_VERSION));
}

PageReply inspection_text_reply(const PageSession& session)
{
    return text_reply(inspection_text(session.inspection, session.name));
}

PageReply space_map_reply(const PageSession& session)
{
    return text_reply(space_map_svg(session.inspection, session.name));
}

PageReply verify_reply(const PageSession& session)
{
    std::string lines;
    for (const InspectionProblem& problem : session.inspection.problems) {
        lines += session.name + ": " + problem_words(problem) + "\n";
    }
    return text_reply(lines);
}

PageReply kinds_reply()
{
    std::string json = "[";
    std::string last;
    unsigned slots = 0;
    auto close_kind = [&json, &last, &slots] {
        if (!last.empty()) {
            json += (json.size() > 1 ? "," : "") + std::string("{\"kind\":") + json_string(last) +
                    ",\"slots\":" + std::to_string(slots) + "}";
        }
    };
    for (std::uint32_t segment = first_kind_segment; segment <= last_kind_segment; ++segment) {
        MemberKindId kind = kind_id_of_segment(static_cast<std::uint16_t>(segment));
        if (kind.id == other_kind_id) {
            continue;
        }
        if (kind.id != last) {
            close_kind();
            last = kind.id;
            slots = 0;
        }
        slots = std::max(slots, kind.slot + 1);
    }
    close_kind();
    last = std::string(other_kind_id);
    slots = 1;
    close_kind();
    return text_reply(json + "]");
}

PageReply extract_reply(const PageSession& session, unsigned row)
{
    RowData found = row_data(session, row);
    if (!found.problem.empty()) {
        return refusal(found.problem);
    }
    return bytes_reply(std::move(found.data.bytes));
}

PageReply logo_reply(const PageSession& session, unsigned row)
{
    RowData found = row_data(session, row);
    if (!found.problem.empty()) {
        return refusal(found.problem);
    }
    BitmapExport picture = export_bitmap(found.data.bytes);
    if (picture.refusal != Reason::none) {
        return refusal(member_words(*found.member) + " is no stored bitmap: " + stored_bitmap_problem(picture.refusal));
    }
    return bytes_reply(std::move(picture.bmp));
}

PageReply add_to_session(PageSession& session, const std::string& kind, unsigned slot, const std::string& load_address,
                         const std::string& stored_name, std::span<const std::uint8_t> file)
{
    std::uint16_t offset = 0;
    std::string problem;
    std::optional<std::uint16_t> segment = segment_of_new(kind, slot, load_address, offset, problem);
    if (!segment) {
        return refusal(problem);
    }
    if (const InspectedMember* kept = kept_member_of(session.inspection, *segment)) {
        return refusal("the image holds a member of this kind already (" + member_words(*kept) +
                       "): replace that one instead");
    }
    ComponentAdd add{kind, *segment, offset, stored_name, file};
    return edited(session, [&add](ImageEdit& edit) { return add_component_of_build(edit, add); });
}

PageReply replace_in_session(PageSession& session, unsigned row, std::span<const std::uint8_t> file)
{
    if (row == 0) {
        return refusal("the system BIOS member is kept as it is: it cannot be changed");
    }
    RowData found = row_data(session, row);
    if (found.member == nullptr) {
        return refusal(found.problem);
    }
    if (!found.problem.empty()) {
        return refusal(found.problem + ", so a file cannot stand for it");
    }
    if (file_is_members_own(found, file)) {
        return refusal("the file holds what " + member_words(*found.member) + " holds already: nothing to change");
    }
    const MemberHeader& header = found.member->header;
    ComponentAdd add{kind_id_of_segment(header.load_segment).id, header.load_segment, header.load_offset, header.name,
                     file};
    std::uint32_t position = found.member->position;
    return edited(session, [&add, position](ImageEdit& edit) {
        EditResult released = release_member_of_build(edit, position);
        return released.done ? add_component_of_build(edit, add) : released;
    });
}

PageReply release_from_session(PageSession& session, unsigned row)
{
    if (row == 0) {
        return refusal("the system BIOS member cannot be released");
    }
    const InspectedMember* member = member_of_row(session.inspection, row);
    if (member == nullptr) {
        return refusal("the image has no " + row_words(row));
    }
    std::uint32_t position = member->position;
    return edited(session, [position](ImageEdit& edit) { return release_member_of_build(edit, position); });
}

PageReply changes_json_reply(const PageSession& session)
{
    ImageDiff diff = diff_images(session.opened, session.opened_inspection, session.current, session.inspection);
    return text_reply(diff_json(diff, session.opened_inspection, session.inspection, QUILX_VERSION));
}

PageReply changes_text_reply(const PageSession& session)
{
    ImageDiff diff = diff_images(session.opened, session.opened_inspection, session.current, session.inspection);
    return text_reply(diff_text(diff));
}

PageReply pack_member_file(const std::string& stored_name, std::span<const std::uint8_t> bytes)
{
    CompressedMember member = compress_to_member(member_request(bytes, stored_name, member_file_load_address));
    if (failed(member.failure)) {
        return refusal(member.failure.message);
    }
    return bytes_reply(std::move(member.bytes));
}

PageReply unpack_member_file(std::span<const std::uint8_t> member)
{
    ExpandedMember expanded = expand_from_member(member);
    if (failed(expanded.failure)) {
        return refusal("the member file does not expand: " + expanded.failure.message);
    }
    if (expanded.outcome != ExpansionEnd::expanded) {
        return refusal(expanded.outcome == ExpansionEnd::unknown_method ? "the member's method cannot be expanded"
                                                                        : "the file holds no member");
    }
    return bytes_reply(std::move(expanded.data));
}
