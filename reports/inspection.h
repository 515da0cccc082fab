// The facts of an image as one plain value: its layout, every member of the chain (each header
// checked and each member expanded and CRC-checked), where the chain ends, the free space, the
// checksums, the boot-block VGA ROM and the microcode records, and every problem found, each tied
// to its position. Nothing here prints or touches a file; quilx-inspect writes the value as JSON,
// as a table or as a map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/chain.h"
#include "image/checksums.h"
#include "image/layout.h"
#include "image/option_rom.h"
#include "lzh/codec.h"
#include "reports/microcode.h"

struct InspectedMember {
    unsigned row = 0;    // the listing's row number (0: the system BIOS)
    bool listed = true;  // the listing shows it (it starts before the area's last 0x40 bytes)
    std::uint32_t position = 0;
    std::uint32_t span = 0;
    MemberHeader header;
    std::string method;  // the five method bytes as stored
    std::string kind;    // the listing's item name without its trailing blanks
    std::uint8_t computed_header_sum = 0;
    // The stored sum holds: it is the computed one or, for a member of an ISA slot, the sum with
    // load_offset read as 0 (an ISA ROM added with an address).
    bool header_sum_holds = false;
    ExpansionEnd expansion = ExpansionEnd::damaged;
    std::string expansion_failure;  // the codec's words when the expansion failed
    std::uint64_t expanded_size = 0;
    std::uint16_t found_crc = 0;  // the CRC-16 of the expanded bytes
    // The option ROM a member of a slot (0x4080 .. 0x40A7) expands to; nothing for other members
    // and for one that does not expand.
    std::optional<OptionRomIdentity> option_rom;
};

// Where the walk of the chain stopped: free_space (a clean end), limit (the area's end reached
// without free space), or no_member / damaged (a problem).
struct ChainEnd {
    ChainEntry entry = ChainEntry::limit;
    std::uint32_t position = 0;
    std::uint64_t claimed_span = 0;  // of a damaged header: the span its fields give
};

struct FreeSpace {
    bool found = false;
    std::uint32_t position = 0;
    std::uint32_t size = 0;  // up to area_end
    bool erased = false;     // every byte of it is 0xFF
};

struct BootBlockVga {
    bool area = false;  // a "BtBkVgaRom" block leaves room for a ROM
    std::uint32_t area_position = 0;
    std::uint32_t room = 0;      // bytes up to the room's limit
    bool present = false;        // the room begins with 0x55 0xAA
    std::uint32_t rom_size = 0;  // the ROM's length byte in 512-byte units
};

struct MicrocodeRecordAt {
    std::uint32_t offset = 0;  // from the start of the area or of the member's data
    MicrocodeRecordFields fields;
};

struct MicrocodeFacts {
    bool area_found = false;
    std::uint32_t area_position = 0;
    std::vector<MicrocodeRecordAt> area_records;
    bool member_found = false;  // the last CPU microcode member of the chain, as the listing's table
    unsigned member_row = 0;
    std::vector<MicrocodeRecordAt> member_records;
};

struct InspectionProblem {
    std::uint32_t position = 0;
    std::optional<unsigned> row;  // the member it concerns
    std::string text;
};

struct ImageInspection {
    std::uint32_t image_size = 0;
    LayoutStatus status = LayoutStatus::too_small;
    ImageLayout layout;
    std::optional<InspectedMember> system_bios;
    std::vector<InspectedMember> members;  // in chain order
    ChainEnd chain_end;
    FreeSpace free_space;
    bool checksums_known = false;
    ImageChecksums checksums;
    ChecksumState checksum_state;
    BootBlockVga vga;
    MicrocodeFacts microcode;
    std::vector<InspectionProblem> problems;
};

// A problem in one line: "0x00050000 row 2: header sum 0x12, computed 0x34".
std::string problem_words(const InspectionProblem& problem);

// Everything about the image. Reads only within it, whatever its bytes.
ImageInspection inspect_image(ImageView image);

// A member named on the command line: a load segment in hexadecimal ("4000") or a row number of
// the listing ("#3").
struct MemberChoice {
    bool by_row = false;
    unsigned row = 0;
    std::uint16_t segment = 0;
};
std::optional<MemberChoice> parse_member_choice(std::string_view text);

// The member chosen: by row, or the first in chain order (the system BIOS first) with the segment.
const InspectedMember* chosen_member(const ImageInspection& inspection, const MemberChoice& choice);

// Expands the member as the inspection did: strictly, from its header as it stands (a wrong
// header sum is a problem of its own, not a reason to leave the data unread), and never past
// expansion_limit: a member claiming more (beyond_limit) is not expanded at all.
struct MemberData {
    std::vector<std::uint8_t> bytes;
    bool expanded = false;  // to the end, without a failure
    std::uint16_t crc = 0;  // of the bytes
};
MemberData expanded_member_data(ImageView image, const InspectedMember& member);
// The same expansion handed to output a chunk at a time, with limit in the place of the
// expansion limit (UINT64_MAX: none, for an output that holds nothing). expanded tells whether
// it went to the end without a failure; failure gives the reason.
struct StreamedMemberData {
    bool expanded = false;
    std::uint16_t crc = 0;
    std::string failure;
};
StreamedMemberData stream_member_data(ImageView image, const InspectedMember& member, const ByteSink& output,
                                      std::uint64_t limit);

// The first member (the system BIOS first) that claims more than the image can use
// (expansion_limit): it is never expanded, and a reader that needs its bytes refuses the image.
const InspectedMember* member_beyond_limit(const ImageInspection& inspection);

// The item name of a kind as the listing shows it, without its trailing blanks.
std::string trimmed_item_name(std::uint16_t load_segment, std::uint16_t load_offset);
