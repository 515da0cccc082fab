#include "web/session.h"

#include <algorithm>

#include "folder/folder_build.h"
#include "folder/image_diff.h"
#include "folder/manifest.h"
#include "image/component_kinds.h"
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

// The folder the build reads: the unpacked image's files and the base, with the edit's file
// under the name its entry gives (a replacement stands under the name of the file it replaces,
// as a user writes over the file of an unpacked folder). A new entry's file takes a name of its
// own: every name the unpack gives ends in ".bin", so that this one is none of theirs.
constexpr std::string_view added_file_name = "page-added-file";

struct EditFolder {
    UnpackPlan plan;
    ImageView base;
    std::string edit_file_name;
    std::span<const std::uint8_t> edit_file;
};

FolderFile folder_file(const EditFolder& folder, const std::string& name)
{
    auto bytes_of = [](auto view) { return FolderFile{std::vector<std::uint8_t>(view.begin(), view.end()), {}}; };
    if (!folder.edit_file_name.empty() && name == folder.edit_file_name) {
        return bytes_of(folder.edit_file);
    }
    if (name == folder.plan.manifest.base) {
        return bytes_of(folder.base);
    }
    for (const UnpackFile& file : folder.plan.files) {
        if (file.name == name) {
            return bytes_of(std::span<const std::uint8_t>(file.bytes));
        }
    }
    return FolderFile{std::nullopt, "no such file"};
}

// The edit as quilx-build makes it: the current image unpacked, its manifest changed by
// change_manifest (which names the file that carries the edit's bytes, and gives why not when
// it cannot make the change), and the image built from them. The session takes the new image only when the
// build succeeds and the image changed.
template <typename ManifestChange>
PageReply edited(PageSession& session, std::span<const std::uint8_t> edit_file, const ManifestChange& change_manifest)
{
    if (session.inspection.status != LayoutStatus::found) {
        return refusal("the file is no image that can be edited: " + session.inspection.problems.front().text);
    }
    EditFolder folder{
        unpack_with_pictures(session.current, session.inspection, QUILX_VERSION), session.current, {}, edit_file};
    std::string problem = change_manifest(folder.plan.manifest, folder.edit_file_name);
    if (!problem.empty()) {
        return refusal(problem);
    }
    BuiltImage built = build_image_from_folder(
        folder.plan.manifest, [&folder](const std::string& name) { return folder_file(folder, name); });
    if (!built.image) {
        return refusal(built.problem);
    }
    if (*built.image == session.current) {
        return refusal("the image would not change: the file holds what the member holds already");
    }
    session.current = std::move(*built.image);
    session.inspection = inspect_image(session.current);
    return PageReply{true, {}};
}

ManifestEntry* entry_of_row(Manifest& manifest, unsigned row)
{
    auto found = std::find_if(manifest.members.begin(), manifest.members.end(),
                              [row](const ManifestEntry& entry) { return entry.row == row; });
    return found == manifest.members.end() ? nullptr : &*found;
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
    return edited(session, file, [&](Manifest& manifest, std::string& file_name) {
        file_name = std::string(added_file_name);
        ManifestEntry entry;
        entry.kind = kind;
        entry.name = stored_name;
        entry.file = file_name;
        if (kind == other_kind_id) {
            std::uint16_t segment = 0;
            if (!read_load_address_words(load_address, segment, entry.load_offset)) {
                return std::string("a component of kind \"other\" needs its load address (SSSS:OOOO, hexadecimal)");
            }
            entry.load_segment = segment;
        } else {
            entry.slot = slot;
        }
        manifest.members.push_back(std::move(entry));
        return std::string();
    });
}

PageReply replace_in_session(PageSession& session, unsigned row, std::span<const std::uint8_t> file)
{
    return edited(session, file, [row](Manifest& manifest, std::string& file_name) {
        ManifestEntry* entry = entry_of_row(manifest, row);
        if (entry == nullptr) {
            return "the image has no " + row_words(row);
        }
        if (!entry->file) {
            return row_words(row) + " does not expand, so a file cannot stand for it";
        }
        file_name = *entry->file;
        return std::string();
    });
}

PageReply release_from_session(PageSession& session, unsigned row)
{
    return edited(session, {}, [row](Manifest& manifest, std::string&) {
        ManifestEntry* entry = entry_of_row(manifest, row);
        if (entry == nullptr) {
            return "the image has no " + row_words(row);
        }
        manifest.members.erase(manifest.members.begin() + (entry - manifest.members.data()));
        return std::string();
    });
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
