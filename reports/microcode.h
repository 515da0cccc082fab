// The table of CPU microcode update records: those of the image's microcode area, then those of
// the CPU microcode member that the listing met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/chain.h"
#include "image/layout.h"
#include "platform/outcome.h"

// One microcode update record.
inline constexpr std::size_t microcode_record_size = 0x800;
// The load segment of the CPU microcode member.
inline constexpr std::uint16_t microcode_segment = 0x4001;
// The image's microcode area: the records are looked for in this many bytes from its start.
inline constexpr std::uint32_t microcode_area_bytes = 0x10000;

struct MicrocodeCapture {
    std::uint32_t microcode_member_size = 0;  // original size of the member met; 0 when none
    std::vector<std::uint8_t> data;           // its uncompressed data, at most that many bytes
};

// Called by the listing's walk for each member of segment 0x4001: keeps its uncompressed data
// and says the expansion's notice on the console. A member that cannot be expanded ends said
// fatally, with the text the run ends with.
void capture_microcode_member(MicrocodeCapture& capture, ImageView image, const ChainStep& member, Outcome& said);

// Says the table on standard output.
void say_microcode_info(Outcome& said, ImageView image, const ImageLayout& layout, const MicrocodeCapture& capture);

// The two record formats, tested on the microcode_record_size bytes at record.
bool is_processor_update_record(const std::uint8_t* record);
bool is_bridge_record(const std::uint8_t* record);

// What the table shows of one record, for each format the record is of.
struct MicrocodeRecordFields {
    bool processor_update = false;
    std::uint8_t update_id = 0;
    std::uint16_t cpuid = 0;
    std::uint8_t package_flags = 0;
    std::string package;  // "SLOT1", "SLOT2", "MOBILE", "PPGA"
    bool bridge = false;
    std::uint32_t north_bridge = 0;
    std::uint32_t south_bridge = 0;
    std::uint16_t bridge_update_id = 0;
    std::uint16_t bridge_cpuid = 0;
};
MicrocodeRecordFields microcode_record_fields(const std::uint8_t* record);

// Where the marker record's word puts the image's microcode area: in a large image the low
// nibble names the bank from the start of the image and the rest is the offset in it; otherwise
// the whole word is an offset in the marker's bank.
std::uint32_t microcode_area_position(bool large_image, std::uint32_t boot_marker_bank_start, std::uint16_t word);

// Where the microcode area is, when the marker record names one.
std::optional<std::uint32_t> image_microcode_area(ImageView image, const ImageLayout& layout);

// Says the entry of one record (nothing when it is of neither format; both entries when it is of
// both) and returns the column number for the next entry.
int say_microcode_record(Outcome& said, const std::uint8_t* record, int column);
