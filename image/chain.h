// The chain of component members: what stands at a position, and one cursor that walks the
// chain under the stop rule its caller gives.
#pragma once

#include <cstdint>
#include <span>

#include "image/layout.h"
#include "lzh/member_header.h"

// What stands at one position of the chain.
enum class ChainEntry {
    member,      // a member; the next entry starts span bytes further on
    free_space,  // a size field of 0xFFFFFFFF: the first free position of the area
    no_member,   // the bytes there are no member header
    damaged,     // a header whose span passes the end of the image
    foreign,     // bytes without a member method that the rule walks over by their span
    limit,       // the walk's rule ends it before this position
};

struct ChainStep {
    ChainEntry entry = ChainEntry::no_member;
    std::uint32_t position = 0;
    std::uint32_t span = 0;  // for member and foreign entries
    MemberHeader header;     // as read at the position (bytes beyond the image count as 0xFF)
};

// The bytes a member occupies in the image: its header, its data and the end byte behind them.
std::uint64_t member_span(const MemberHeader& header);

// Whether bytes that start as a member header does carry a member method ("-lh" at the method
// field).
bool starts_with_member_method(std::span<const std::uint8_t> bytes);
bool has_member_method(const MemberHeader& header);

// A copy of a member's span. clear_load_offset sets the copy's load_offset to 0: an ISA ROM added
// with an address carries the address there, and its header checksum was taken with the field
// at 0.
ImageBytes member_copy(ImageView image, const ChainStep& member, bool clear_load_offset);

// Whether the image is a BIOS image at all: it holds the boot-block marker record or a member
// at its chain origin.
bool is_bios_image(ImageView image, const ImageLayout& layout);

// Reads the header at position and tells what stands there.
ChainStep walk_members(ImageView image, std::uint32_t position);

// The last bytes before area_end: the listing shows no member that starts in them, and an add
// starts none there.
inline constexpr std::uint32_t area_end_reserve = 0x40;

// Whether an add may write a new member of length bytes at position: it starts before the
// reserve and ends within the compressed area.
bool new_member_fits(std::uint64_t position, std::uint64_t length, std::uint32_t area_end);

// Where a walk may go. Entries are read only at positions below limit; the first entry may be
// exempt (the listing shows its first row whatever the limit). A walk that moves the chain
// also carries bytes that are no member along by the span their header fields give.
struct ChainRule {
    std::uint64_t limit = 0;
    bool first_entry_exempt = false;
    bool walks_foreign_entries = false;
};

// The rules of the four walks.
ChainRule listing_rule(const ImageLayout& layout);    // up to area_end_reserve before area_end
ChainRule extension_rule(const ImageLayout& layout);  // the add: the same
ChainRule search_rule(const ImageLayout& layout);     // release and extract: below area_end
ChainRule compaction_rule(std::uint32_t area_end);    // moving members down: below area_end

struct ChainCursor {
    ImageView image;
    ChainRule rule;
    std::uint32_t position = 0;
    bool started = false;
};

ChainCursor chain_from(ImageView image, std::uint32_t position, const ChainRule& rule);
// The entry at the cursor (limit when the rule ends the walk there). The cursor stays.
ChainStep current_entry(const ChainCursor& cursor);
// Moves the cursor past an entry of span bytes.
void step_over(ChainCursor& cursor, const ChainStep& step);
