// A semantic diff of two images: members matched by kind and slot (by load segment, the n-th of
// a segment with the n-th), each added, removed, changed or moved; the free space, the
// checksums, the boot-block VGA ROM, the microcode records (by CPUID and update id) and the byte
// ranges outside every member that differ. Nothing here prints; quilx-inspect writes the diff as
// JSON or as a short summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reports/inspection.h"

enum class MemberDifference { added, removed, changed, moved };

struct MemberChange {
    MemberDifference difference = MemberDifference::changed;
    const InspectedMember* old_member = nullptr;  // none for an added member
    const InspectedMember* new_member = nullptr;  // none for a removed member
    // For a changed member: "size", "crc", "name", "method", "load_address", "data" (the packed
    // bytes), and "position" (alone for a member that only moved).
    std::vector<std::string> fields;
};

struct MicrocodeChange {
    bool added = false;
    std::string place;  // "area" or "member"
    std::uint16_t cpuid = 0;
    std::uint32_t update_id = 0;
};

struct ByteRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // one past the last byte that differs
    std::string region;     // "boot_block", "compressed_area", "outside_area", "size"
};

struct ImageDiff {
    bool same = true;  // the two images hold the same bytes
    bool size_changed = false;
    std::vector<MemberChange> members;
    bool free_space_changed = false;
    bool checksums_changed = false;
    FreeSpace old_free_space, new_free_space;     // as the two inspections found them
    ImageChecksums old_checksums, new_checksums;  // the stored values of the two images
    bool vga_changed = false;
    std::vector<MicrocodeChange> microcode;
    std::vector<ByteRange> ranges;
};

// old_inspection and new_inspection are those of the two images; the diff points into them.
ImageDiff diff_images(ImageView old_image, const ImageInspection& old_inspection, ImageView new_image,
                      const ImageInspection& new_inspection);

// Whether the diff names any difference.
bool images_differ(const ImageDiff& diff);

std::string diff_json(const ImageDiff& diff, const ImageInspection& old_inspection,
                      const ImageInspection& new_inspection, std::string_view tool_version);
// A few lines: one per member change with the old and new value of each changed field, the
// members that only moved in one line, then what else differs with its numbers.
std::string diff_text(const ImageDiff& diff);
