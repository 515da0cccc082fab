/*
 * Compares two firmware images with the help of their inspections and reports the differences as
 * an ImageDiff, as JSON or as plain text. diff_images first pairs the members of both images and
 * compares their fields, then compares free space, checksums, the boot-block VGA ROM and microcode
 * records, and last scans for differing bytes that lie outside the members and checksum bytes.
 * That scan needs the covered stretches sorted and merged beforehand, and its searches must move
 * forward. The resulting ImageDiff holds pointers to members inside both inspections, so these
 * must outlive it and stay unmodified until diff_json or diff_text has run.
 */
#include "folder/image_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <utility>

#include "image/component_kinds.h"
#include "reports/formatted.h"
#include "reports/inspection_json.h"

using Json = nlohmann::ordered_json;

namespace {

// Members are matched by their key and the number of earlier members with the same key.
using MemberKey = std::pair<std::int32_t, unsigned>;
// A key of its own pairs the system BIOS of one image with that of the other, whatever load
// segment either header holds.
constexpr std::int32_t system_bios_key = -1;

// Lists the members with their keys, the system BIOS first and the others in inspection order. The
// pointers refer into the inspection, so a temporary must not be passed.
std::vector<std::pair<MemberKey, const InspectedMember*>> keyed_members(const ImageInspection& inspection)
{
    std::vector<std::pair<MemberKey, const InspectedMember*>> keyed;
    if (inspection.system_bios) {
        keyed.push_back({{system_bios_key, 0}, &*inspection.system_bios});
    }
    std::map<std::int32_t, unsigned> seen;
    for (const InspectedMember& member : inspection.members) {
        std::int32_t segment = member.header.load_segment;
        // The map starts a new segment at 0, so two members at segment 0x4000 get the keys
        // {0x4000, 0} and {0x4000, 1}. If the first of them is dropped from the new image, the
        // second is then compared with the old first one, and the old key {0x4000, 1} is reported
        // as removed.
        keyed.push_back({{segment, seen[segment]++}, &member});
    }
    return keyed;
}

// Both the start and the length are cut to the image, so a position behind the end gives an empty
// view. In an image of 0x20000 bytes, a member at 0x1FFF0 with a span of 0x40 yields the last 16
// bytes.
ImageView span_of(ImageView image, const InspectedMember& member)
{
    std::size_t start = std::min<std::size_t>(member.position, image.size());
    return image.subspan(start, std::min<std::size_t>(member.span, image.size() - start));
}

// The packed data (behind the header) of a member, which moves with it.
ImageView packed_data_of(ImageView image, const InspectedMember& member)
{
    ImageView span = span_of(image, member);
    // The packed data begins two bytes behind the count in header_size: a value of 0x20 puts it at
    // offset 0x22 of the span. The offset is cut to the span, so a member shorter than its header
    // has empty data.
    std::size_t header = std::min<std::size_t>(static_cast<std::size_t>(member.header.header_size) + 2, span.size());
    return span.subspan(header);
}

// Names what differs between two paired members; an empty list means nothing does. The order of
// the tests matters, because "header" is a fallback for the tests before it and diff_members
// recognises a pure move by "position" standing alone.
std::vector<std::string> changed_fields(ImageView old_image, const InspectedMember& a, ImageView new_image,
                                        const InspectedMember& b)
{
    std::vector<std::string> fields;
    const MemberHeader& x = a.header;
    const MemberHeader& y = b.header;
    if (x.original_size != y.original_size || x.packed_size != y.packed_size) {
        fields.emplace_back("size");
    }
    if (x.data_crc != y.data_crc) {
        fields.emplace_back("crc");
    }
    if (x.name != y.name) {
        fields.emplace_back("name");
    }
    if (a.method != b.method) {
        fields.emplace_back("method");
    }
    // Only the offset is tested: for members other than the system BIOS the segment is the key
    // they were paired by, so it is equal already.
    if (x.load_offset != y.load_offset) {
        fields.emplace_back("load_address");
    }
    ImageView old_data = packed_data_of(old_image, a);
    ImageView new_data = packed_data_of(new_image, b);
    if (!std::equal(old_data.begin(), old_data.end(), new_data.begin(), new_data.end())) {
        fields.emplace_back("data");
    }
    ImageView old_span = span_of(old_image, a);
    ImageView new_span = span_of(new_image, b);
    // Reached with no field named, this catches span bytes that differ although the fields above
    // and the packed data agree. It must stay ahead of the position test, or a member that also
    // moved would be taken for a pure move and its header change lost.
    if (fields.empty() && !std::equal(old_span.begin(), old_span.end(), new_span.begin(), new_span.end())) {
        fields.emplace_back("header");
    }
    // The first test settles the case where just one side has an option ROM, so in the second both
    // are present when they are dereferenced.
    if (a.option_rom.has_value() != b.option_rom.has_value() ||
        (a.option_rom && pci_identifier_text(*a.option_rom) != pci_identifier_text(*b.option_rom))) {
        fields.emplace_back("pci_id");
    }
    if (a.position != b.position) {
        fields.emplace_back("position");
    }
    return fields;
}

// Fills diff.members: removed, moved and changed members in the order of the old image, then the
// added ones in the order of the new image.
void diff_members(ImageDiff& diff, ImageView old_image, const ImageInspection& old_inspection, ImageView new_image,
                  const ImageInspection& new_inspection)
{
    auto old_members = keyed_members(old_inspection);
    auto new_members = keyed_members(new_inspection);
    // The running count makes each key unique within an image, so building the maps drops no
    // member.
    std::map<MemberKey, const InspectedMember*> new_by_key(new_members.begin(), new_members.end());
    std::map<MemberKey, const InspectedMember*> old_by_key(old_members.begin(), old_members.end());
    for (const auto& [key, member] : old_members) {
        auto found = new_by_key.find(key);
        if (found == new_by_key.end()) {
            diff.members.push_back(MemberChange{MemberDifference::removed, member, nullptr, {}});
            continue;
        }
        std::vector<std::string> fields = changed_fields(old_image, *member, new_image, *found->second);
        if (fields.empty()) {
            continue;
        }
        // A list of exactly "position" is a move; "data" together with "position" is a change.
        // This has to be worked out before the list is moved into the MemberChange below.
        bool moved = fields.size() == 1 && fields.front() == "position";
        diff.members.push_back(MemberChange{moved ? MemberDifference::moved : MemberDifference::changed, member,
                                            found->second, std::move(fields)});
    }
    for (const auto& [key, member] : new_members) {
        if (old_by_key.find(key) == old_by_key.end()) {
            diff.members.push_back(MemberChange{MemberDifference::added, nullptr, member, {}});
        }
    }
}

bool same_free_space(const FreeSpace& a, const FreeSpace& b)
{
    return a.found == b.found && a.position == b.position && a.size == b.size && a.erased == b.erased;
}

// Compares where the checksums lie as well as what they hold, so a checksum word that keeps its
// value at another position still counts as a change.
bool same_checksums(const ImageInspection& a, const ImageInspection& b)
{
    const ImageChecksums& x = a.checksums;
    const ImageChecksums& y = b.checksums;
    return a.checksums_known == b.checksums_known && x.has_byte_pair == y.has_byte_pair &&
           x.sum_byte_position == y.sum_byte_position && x.stored_sum_byte == y.stored_sum_byte &&
           x.stored_partner == y.stored_partner && x.word_position == y.word_position && x.stored_word == y.stored_word;
}

// The ROM bytes the VGA facts point at, empty when no ROM is present or its position is behind the
// image. That early return also keeps the subtraction below from wrapping, and a ROM size running
// past the end is cut to the image.
ImageView vga_rom_of(ImageView image, const BootBlockVga& vga)
{
    if (!vga.present || vga.area_position >= image.size()) {
        return {};
    }
    return image.subspan(vga.area_position, std::min<std::size_t>(vga.rom_size, image.size() - vga.area_position));
}

// Equal facts are not enough: the ROM bytes are compared too. Without a ROM on either side both
// views are empty and compare equal.
bool same_vga(ImageView old_image, const BootBlockVga& a, ImageView new_image, const BootBlockVga& b)
{
    ImageView x = vga_rom_of(old_image, a);
    ImageView y = vga_rom_of(new_image, b);
    return a.area == b.area && a.area_position == b.area_position && a.present == b.present &&
           a.rom_size == b.rom_size && std::equal(x.begin(), x.end(), y.begin(), y.end());
}

using RecordKey = std::pair<std::uint16_t, std::uint32_t>;

// One record can add two keys, one for its processor update and one for its bridge part. A
// multiset keeps repeated keys, so a second copy of the same update still counts.
std::multiset<RecordKey> record_keys(const std::vector<MicrocodeRecordAt>& records)
{
    std::multiset<RecordKey> keys;
    for (const MicrocodeRecordAt& record : records) {
        if (record.fields.processor_update) {
            keys.insert({record.fields.cpuid, record.fields.update_id});
        }
        if (record.fields.bridge) {
            keys.insert({record.fields.bridge_cpuid, record.fields.bridge_update_id});
        }
    }
    return keys;
}

// Reports the records found on one side only; their positions play no part. An update of CPUID
// 0x0650 that goes from id 0x10 to 0x12 appears as one removal and one addition.
void diff_records(ImageDiff& diff, const char* place, const std::vector<MicrocodeRecordAt>& old_records,
                  const std::vector<MicrocodeRecordAt>& new_records)
{
    std::multiset<RecordKey> old_keys = record_keys(old_records);
    std::multiset<RecordKey> new_keys = record_keys(new_records);
    std::vector<RecordKey> removed;
    std::vector<RecordKey> added;
    // set_difference needs sorted input, which the multisets give, and it counts copies: two equal
    // keys in the old image against one in the new leave one removed.
    std::set_difference(old_keys.begin(), old_keys.end(), new_keys.begin(), new_keys.end(), std::back_inserter(removed));
    std::set_difference(new_keys.begin(), new_keys.end(), old_keys.begin(), old_keys.end(), std::back_inserter(added));
    for (const RecordKey& key : removed) {
        diff.microcode.push_back(MicrocodeChange{false, place, key.first, key.second});
    }
    for (const RecordKey& key : added) {
        diff.microcode.push_back(MicrocodeChange{true, place, key.first, key.second});
    }
}

// A stretch of bytes [start, end) that the other parts of the diff speak of.
struct Stretch {
    std::uint64_t start;
    std::uint64_t end;
};

// Adds a stretch and drops empty ones, so that every stretch in the list has its end behind its
// start. The 64-bit sum leaves room for a stretch that ends past a 32-bit position.
void cover(std::vector<Stretch>& covered, std::uint64_t start, std::uint64_t length)
{
    if (length > 0) {
        covered.push_back(Stretch{start, start + length});
    }
}

// The bytes that the other parts of the diff speak of: every member's span in either image and
// the checksum bytes.
void cover_known_bytes(std::vector<Stretch>& covered, const ImageInspection& inspection)
{
    if (inspection.system_bios) {
        cover(covered, inspection.system_bios->position, inspection.system_bios->span);
    }
    for (const InspectedMember& member : inspection.members) {
        cover(covered, member.position, member.span);
    }
    if (inspection.checksums_known) {
        const ImageChecksums& sums = inspection.checksums;
        // The sum byte and its partner are covered as two neighbouring bytes, and only when the
        // image has the pair; the checksum word is covered whenever the checksums are known.
        if (sums.has_byte_pair) {
            cover(covered, sums.sum_byte_position, 2);
        }
        cover(covered, sums.word_position, 2);
    }
}

// The covered stretches in order, those that overlap or touch made one.
std::vector<Stretch> merged(std::vector<Stretch> stretches)
{
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& a, const Stretch& b) { return a.start < b.start; });
    std::vector<Stretch> out;
    for (const Stretch& stretch : stretches) {
        if (!out.empty() && stretch.start <= out.back().end) {
            // The larger end must win, as a stretch may lie within the one before it: [0, 20)
            // followed by [5, 8) stays [0, 20). Stretches that touch, such as [0, 10) and [10,
            // 20), become [0, 20).
            out.back().end = std::max(out.back().end, stretch.end);
        } else {
            out.push_back(stretch);
        }
    }
    return out;
}

// The first position in [from, end) where the two images differ, or end: equal blocks are
// passed over whole.
std::uint64_t first_difference(ImageView a, ImageView b, std::uint64_t from, std::uint64_t end)
{
    constexpr std::uint64_t block = 64;
    // Positions within the images, which a std::size_t holds on every host.
    auto at = [](std::uint64_t position) { return static_cast<std::size_t>(position); };
    while (from < end) {
        // Testing one byte first answers at once when the search starts on a difference, as it
        // does inside a run of changed bytes. The caller must keep end within both images, since
        // nothing here checks their sizes.
        if (a[at(from)] != b[at(from)]) {
            return from;
        }
        std::uint64_t count = std::min(block, end - from);
        if (std::memcmp(a.data() + at(from), b.data() + at(from), at(count)) != 0) {
            // This loop needs no bound: memcmp has just shown that a difference lies within these
            // count bytes.
            while (a[at(from)] == b[at(from)]) {
                ++from;
            }
            return from;
        }
        from += count;
    }
    return end;
}

// A walk through two images for the bytes that differ outside the covered stretches, from the
// start on: each search starts at or behind where the previous one started.
struct DifferenceScan {
    ImageView a;
    ImageView b;
    // Held by reference, so the merged list must outlive the scan and must not change while it
    // runs.
    const std::vector<Stretch>& covered;  // in order, apart
    std::size_t next = 0;                 // the first stretch that may end behind the search
};

// The first position in [from, end) where the images differ outside the covered stretches, or end.
std::uint64_t next_difference(DifferenceScan& scan, std::uint64_t from, std::uint64_t end)
{
    const std::vector<Stretch>& covered = scan.covered;
    // Stretches that end at or before the start are given up for good. This is why searches must
    // not go backwards: an earlier start would no longer see them as covered.
    while (scan.next < covered.size() && covered[scan.next].end <= from) {
        ++scan.next;
    }
    // The walk goes on with a copy, because a search may pass stretches that the next one still
    // needs. diff_ranges searches from last + 1 up to its window, finds nothing, and then searches
    // from last + 1 again.
    std::size_t next = scan.next;
    while (from < end) {
        if (next < covered.size() && covered[next].start <= from) {
            // A covered stretch may reach past end; the loop then stops and end is returned, not
            // the position behind the stretch.
            from = covered[next].end;
            ++next;
            continue;
        }
        // The open part runs up to the next covered stretch. That stretch starts behind from at
        // this point, so the part is never empty and the loop always advances.
        std::uint64_t open_end = next < covered.size() ? std::min(end, covered[next].start) : end;
        std::uint64_t found = first_difference(scan.a, scan.b, from, open_end);
        if (found < open_end) {
            return found;
        }
        from = open_end;
    }
    return end;
}

// The boot block is tested first, so it wins where the compressed area reaches into it. An image
// smaller than a boot block has none, and the size test keeps the subtraction from wrapping.
// region_end must keep the same precedence.
std::string region_of(std::uint32_t position, const ImageInspection& inspection)
{
    std::uint32_t size = inspection.image_size;
    if (size >= boot_block_size && position >= size - boot_block_size) {
        return "boot_block";
    }
    const ImageLayout& layout = inspection.layout;
    if (position >= layout.area_start && position < layout.area_end) {
        return "compressed_area";
    }
    return "outside_area";
}

// The end of the region that position lies in (see region_of).
std::uint64_t region_end(std::uint32_t position, const ImageInspection& inspection)
{
    std::uint32_t size = inspection.image_size;
    // One past the largest 32-bit position stands for "no boot block", so that no position reaches
    // it; this needs the 64-bit type. The caller cuts the result to the bytes both images share.
    std::uint64_t boot_block = size >= boot_block_size ? size - boot_block_size : std::uint64_t{UINT32_MAX} + 1;
    if (position >= boot_block) {
        return std::uint64_t{UINT32_MAX} + 1;
    }
    const ImageLayout& layout = inspection.layout;
    if (position >= layout.area_start && position < layout.area_end) {
        return std::min<std::uint64_t>(layout.area_end, boot_block);
    }
    std::uint64_t end = boot_block;
    // Below the area, the region stops where the area starts. An empty area forms no region, so it
    // does not cut this one.
    if (position < layout.area_start && layout.area_start < layout.area_end) {
        end = std::min<std::uint64_t>(end, layout.area_start);
    }
    return end;
}

// Ranges of bytes that differ outside everything else the diff names; ranges apart by no more
// than 16 equal bytes are one, and a range never spans two regions.
void diff_ranges(ImageDiff& diff, ImageView old_image, const ImageInspection& old_inspection, ImageView new_image,
                 const ImageInspection& new_inspection)
{
    constexpr std::uint64_t joined_gap = 16;
    std::uint64_t common = std::min(old_image.size(), new_image.size());
    std::vector<Stretch> covered;
    cover_known_bytes(covered, old_inspection);
    // Both images are covered, so a member that moved hides its old place as well as its new one.
    // Otherwise each move would be reported a second time as a range of bytes.
    cover_known_bytes(covered, new_inspection);
    covered = merged(std::move(covered));
    DifferenceScan scan{old_image, new_image, covered};
    std::uint64_t i = next_difference(scan, 0, common);
    while (i < common) {
        auto start = static_cast<std::uint32_t>(i);
        // Regions are judged by the layout of the new image, here and for the name given to the
        // range, so that limit and name agree.
        std::uint64_t end = std::min(common, region_end(start, new_inspection));
        std::uint64_t last = i;
        for (;;) {
            // The window's end is exclusive, hence the 2. With last at 100 it ends at 118: a
            // difference at 117 has the 16 equal bytes 101 to 116 before it and joins, while one
            // at 118 starts a new range.
            std::uint64_t window = std::min(end, last + joined_gap + 2);
            std::uint64_t next = next_difference(scan, last + 1, window);
            if (next >= window) {
                break;
            }
            // Covered bytes are skipped by the search but still count towards the gap, so a joined
            // range can enclose a short covered stretch, such as a checksum word.
            last = next;
        }
        diff.ranges.push_back(ByteRange{start, static_cast<std::uint32_t>(last + 1), region_of(start, new_inspection)});
        i = next_difference(scan, last + 1, common);
    }
    // The bytes only the longer image has cannot be compared, so they form one range whose region
    // is "size".
    if (old_image.size() != new_image.size()) {
        diff.ranges.push_back(ByteRange{static_cast<std::uint32_t>(common),
                                        static_cast<std::uint32_t>(std::max(old_image.size(), new_image.size())),
                                        "size"});
    }
}

const char* difference_word(MemberDifference difference)
{
    // With no default label, a compiler can warn when an enumerator is added but not handled here.
    switch (difference) {
    case MemberDifference::added:
        return "added";
    case MemberDifference::removed:
        return "removed";
    case MemberDifference::moved:
        return "moved";
    case MemberDifference::changed:
        break;
    }
    return "changed";
}

// Row 0 marks the system BIOS; the other rows get their kind from the load segment.
MemberKindId kind_of(const InspectedMember& member)
{
    if (member.row == 0) {
        return MemberKindId{std::string(system_bios_kind_id), 0};
    }
    return kind_id_of_segment(member.header.load_segment);
}

// One side of a member change. A missing member becomes JSON null, so "old" is null for an added
// member and "new" for a removed one.
Json member_side(const InspectedMember* member)
{
    if (member == nullptr) {
        return nullptr;
    }
    const MemberHeader& header = member->header;
    // The ordered JSON type writes keys in the order they are inserted, so moving a line here
    // changes the output. Header names must be made printable first, since the library's dump
    // throws on text that is not valid UTF-8.
    Json side{{"row", member->row},
              {"position", member->position},
              {"load_address", formatted("%04X:%04X", header.load_segment, header.load_offset)},
              {"name", printable_name(header.name)},
              {"method", printable_name(member->method)},
              {"packed_size", header.packed_size},
              {"original_size", header.original_size},
              {"crc", header.data_crc}};
    if (member->option_rom) {
        std::string id = pci_identifier_text(*member->option_rom);
        std::string class_code = pci_class_code_text(*member->option_rom);
        side["option_rom"] = {{"pci_id", id.empty() ? Json(nullptr) : Json(id)},
                              {"pci_class_code", class_code.empty() ? Json(nullptr) : Json(class_code)},
                              {"length", member->option_rom->length}};
    }
    return side;
}

// "8086:100e" of the member's option ROM; "none" without a PCI data structure or a ROM.
std::string identity_words(const InspectedMember* member)
{
    std::string id = member != nullptr && member->option_rom ? pci_identifier_text(*member->option_rom) : "";
    return id.empty() ? "none" : id;
}

// The new member if there is one, else the old. A MemberChange has at least one of the two set,
// which this relies on.
const InspectedMember& either_member(const MemberChange& change)
{
    return change.new_member != nullptr ? *change.new_member : *change.old_member;
}

Json free_space_json(const FreeSpace& free)
{
    return free.found ? Json{{"position", free.position}, {"size", free.size}} : Json(nullptr);
}

Json checksums_json(const ImageInspection& inspection)
{
    const ImageChecksums& sums = inspection.checksums;
    // The braces decide the JSON type: a list of pairs that begin with a string becomes an object,
    // while the two plain numbers of the byte pair below become an array.
    Json json = {{"word", sums.stored_word}};
    json["byte_pair"] = sums.has_byte_pair ? Json{sums.stored_sum_byte, sums.stored_partner} : Json(nullptr);
    return json;
}

Json vga_json(const BootBlockVga& vga)
{
    return vga.present ? Json{{"position", vga.area_position}, {"size", vga.rom_size}} : Json(nullptr);
}

}  // namespace

// Each inspection must belong to the image passed beside it, because its positions are used to cut
// that image.
ImageDiff diff_images(ImageView old_image, const ImageInspection& old_inspection, ImageView new_image,
                      const ImageInspection& new_inspection)
{
    ImageDiff diff;
    // This form of std::equal also compares the lengths, so images of different size are never the
    // same. When they are the same, the return below leaves the rest of the diff at its defaults.
    diff.same = std::equal(old_image.begin(), old_image.end(), new_image.begin(), new_image.end());
    if (diff.same) {
        return diff;
    }
    diff.size_changed = old_image.size() != new_image.size();
    diff_members(diff, old_image, old_inspection, new_image, new_inspection);
    diff.free_space_changed = !same_free_space(old_inspection.free_space, new_inspection.free_space);
    diff.checksums_changed = !same_checksums(old_inspection, new_inspection);
    diff.old_free_space = old_inspection.free_space;
    diff.new_free_space = new_inspection.free_space;
    diff.old_checksums = old_inspection.checksums;
    diff.new_checksums = new_inspection.checksums;
    diff.vga_changed = !same_vga(old_image, old_inspection.vga, new_image, new_inspection.vga);
    diff_records(diff, "area", old_inspection.microcode.area_records, new_inspection.microcode.area_records);
    diff_records(diff, "member", old_inspection.microcode.member_records, new_inspection.microcode.member_records);
    diff_ranges(diff, old_image, old_inspection, new_image, new_inspection);
    bool named = diff.size_changed || !diff.members.empty() || diff.free_space_changed || diff.checksums_changed ||
                 diff.vga_changed || !diff.microcode.empty() || !diff.ranges.empty();
    if (!named) {
        // Bytes that differ where nothing above looks (a header byte outside every field): named
        // by their range all the same, so that different images never diff as the same.
        std::uint64_t first = first_difference(old_image, new_image, 0, old_image.size());
        if (first < old_image.size()) {
            auto at = static_cast<std::uint32_t>(first);
            diff.ranges.push_back(ByteRange{at, at + 1, region_of(at, new_inspection)});
        }
    }
    return diff;
}

bool images_differ(const ImageDiff& diff)
{
    return !diff.same;
}

// Takes the inspections again for the image sizes, free space, checksums and VGA facts, so they
// must be the ones the diff was made from. The free space, checksum and VGA entries are null when
// unchanged, while members, microcode and ranges are arrays that may be empty.
std::string diff_json(const ImageDiff& diff, const ImageInspection& old_inspection,
                      const ImageInspection& new_inspection, std::string_view tool_version)
{
    Json json = Json::object();
    json["schema"] = 1;
    json["tool_version"] = std::string(tool_version);
    json["same"] = diff.same;
    json["image_size"] = {{"old", old_inspection.image_size}, {"new", new_inspection.image_size}};
    Json members = Json::array();
    for (const MemberChange& change : diff.members) {
        MemberKindId kind = kind_of(either_member(change));
        members.push_back({{"change", difference_word(change.difference)},
                           {"kind_id", kind.id},
                           {"slot", kind.slot},
                           {"fields", change.fields},
                           {"old", member_side(change.old_member)},
                           {"new", member_side(change.new_member)}});
    }
    json["members"] = std::move(members);
    json["free_space"] = diff.free_space_changed ? Json{{"old", free_space_json(old_inspection.free_space)},
                                                        {"new", free_space_json(new_inspection.free_space)}}
                                                  : Json(nullptr);
    json["checksums"] = diff.checksums_changed
                            ? Json{{"old", checksums_json(old_inspection)}, {"new", checksums_json(new_inspection)}}
                            : Json(nullptr);
    json["boot_block_vga"] = diff.vga_changed ? Json{{"old", vga_json(old_inspection.vga)},
                                                     {"new", vga_json(new_inspection.vga)}}
                                               : Json(nullptr);
    Json records = Json::array();
    for (const MicrocodeChange& change : diff.microcode) {
        records.push_back({{"change", change.added ? "added" : "removed"},
                           {"place", change.place},
                           {"cpuid", change.cpuid},
                           {"update_id", change.update_id}});
    }
    json["microcode"] = std::move(records);
    Json ranges = Json::array();
    for (const ByteRange& range : diff.ranges) {
        ranges.push_back({{"start", range.start}, {"end", range.end}, {"region", range.region}});
    }
    json["byte_ranges"] = std::move(ranges);
    return json.dump(2) + "\n";
}

namespace {

std::string hex_words(std::uint32_t value)
{
    return formatted("0x%X", value);
}

// A changed field of a member with its old and new value ("crc 0x1234 -> 0x5678"); "data" and
// "header" (the bytes themselves) without.
std::string field_words(const std::string& field, const InspectedMember& a, const InspectedMember& b)
{
    const MemberHeader& x = a.header;
    const MemberHeader& y = b.header;
    auto both = [&field](const std::string& old_value, const std::string& new_value) {
        return field + " " + old_value + " -> " + new_value;
    };
    if (field == "size") {
        // Names only the sizes that differ, for example "packed size 1000 -> 1200, original size
        // 4096 -> 4100".
        std::string words;
        if (x.packed_size != y.packed_size) {
            words = "packed size " + std::to_string(x.packed_size) + " -> " + std::to_string(y.packed_size);
        }
        if (x.original_size != y.original_size) {
            // The std::string in the middle is needed: without it two character pointers would be
            // added, which does not compile.
            words += (words.empty() ? "" : ", ") + std::string("original size ") + std::to_string(x.original_size) +
                     " -> " + std::to_string(y.original_size);
        }
        return words;
    }
    if (field == "crc") {
        return both(formatted("0x%04X", x.data_crc), formatted("0x%04X", y.data_crc));
    }
    if (field == "name") {
        return both("\"" + printable_name(x.name) + "\"", "\"" + printable_name(y.name) + "\"");
    }
    if (field == "method") {
        return both(printable_name(a.method), printable_name(b.method));
    }
    if (field == "load_address") {
        return "load address " + formatted("%04X:%04X", x.load_segment, x.load_offset) + " -> " +
               formatted("%04X:%04X", y.load_segment, y.load_offset);
    }
    if (field == "position") {
        return both(hex_words(a.position), hex_words(b.position));
    }
    // "pci_id" also ends here with its bare name; diff_text appends the old and new identifiers at
    // the end of the line.
    return field;
}

std::string free_space_words(const FreeSpace& free)
{
    return free.found ? std::to_string(free.size) + " bytes at " + hex_words(free.position) : std::string("none");
}

// The word's position is given once if it stayed, as "(at 0x1FFFE)", and as old and new when it
// moved.
std::string checksum_words(const ImageChecksums& a, const ImageChecksums& b)
{
    std::string words = "checksums: word " + formatted("0x%04X", a.stored_word) + " -> " +
                        formatted("0x%04X", b.stored_word) + " (at " + hex_words(a.word_position) +
                        (b.word_position != a.word_position ? " -> " + hex_words(b.word_position) : std::string()) +
                        ")";
    if (a.has_byte_pair || b.has_byte_pair) {
        words += formatted(", sum byte 0x%02X -> 0x%02X, its partner 0x%02X -> 0x%02X", a.stored_sum_byte,
                           b.stored_sum_byte, a.stored_partner, b.stored_partner);
    }
    return words;
}

}  // namespace

// Works from the diff alone, but still reads members through its pointers into the inspections.
std::string diff_text(const ImageDiff& diff)
{
    if (diff.same) {
        return "the images are the same\n";
    }
    std::string text;
    std::vector<std::string> moved;
    for (const MemberChange& change : diff.members) {
        const InspectedMember& member = either_member(change);
        MemberKindId kind = kind_of(member);
        if (change.difference == MemberDifference::moved) {
            // Pure moves are held back for a single line after the others, since one resized
            // member can shift many behind it. A kind that moved twice is listed twice.
            moved.push_back(kind.id);
            continue;
        }
        text += formatted("%-8s %s slot %u (%s)", difference_word(change.difference), kind.id.c_str(), kind.slot,
                          printable_name(member.header.name).c_str());
        for (std::size_t i = 0; i < change.fields.size(); ++i) {
            // Both members can be dereferenced here because only paired members carry fields; for
            // an added or removed one the list is empty and the loop does not run.
            text += (i == 0 ? ": " : ", ") + field_words(change.fields[i], *change.old_member, *change.new_member);
        }
        bool holds_rom = (change.old_member != nullptr && change.old_member->option_rom) ||
                         (change.new_member != nullptr && change.new_member->option_rom);
        if (change.difference == MemberDifference::changed && holds_rom) {
            text += " (PCI ID " + identity_words(change.old_member) + " -> " + identity_words(change.new_member) + ")";
        }
        text += "\n";
    }
    if (!moved.empty()) {
        std::string kinds;
        for (const std::string& kind : moved) {
            kinds += (kinds.empty() ? "" : ", ") + kind;
        }
        text += formatted("%-8s %zu %s, only the position (%s)\n", "moved", moved.size(),
                          moved.size() == 1 ? "member" : "members", kinds.c_str());
    }
    if (diff.size_changed) {
        text += "image size differs\n";
    }
    if (diff.free_space_changed) {
        text += "free space " + free_space_words(diff.old_free_space) + " -> " + free_space_words(diff.new_free_space) +
                "\n";
    }
    if (diff.checksums_changed) {
        text += checksum_words(diff.old_checksums, diff.new_checksums) + "\n";
    }
    if (diff.vga_changed) {
        text += "boot-block VGA ROM differs\n";
    }
    for (const MicrocodeChange& change : diff.microcode) {
        text += formatted("microcode %s in the %s: CPUID %04X, update %X\n", change.added ? "added" : "removed",
                          change.place.c_str(), change.cpuid, change.update_id);
    }
    for (const ByteRange& range : diff.ranges) {
        // The text gives the last differing byte, whereas the JSON keeps the exclusive end: the
        // range [0x100, 0x104) prints as 0x100..0x103. No range is empty, so the subtraction
        // cannot fall below the start.
        text += formatted("bytes 0x%X..0x%X differ (%s)\n", range.start, range.end - 1, range.region.c_str());
    }
    return text;
}
