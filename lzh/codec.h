// The -lh5- codec as a library: a member is made from bytes and read back into bytes. Nothing
// here prints, exits or touches a file; failures come back as values with the text the program
// prints for them, and the console output of a compression (progress dots, "17" marks) is
// reported through a callback for the caller to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/member_header.h"

enum class CodecError {
    none,
    cut_short,       // the input ends inside the member header
    header_sum,      // the header checksum does not hold ("Header sum error")
    bad_table,       // a code table of the stream is no complete prefix code ("Bad table")
    stored_short,    // a stored member holds fewer data bytes than its original size ("Can't read")
    past_packed_end, // the decoder needed bits beyond the member's packed data
};

struct CodecFailure {
    CodecError code = CodecError::none;
    std::string message;  // the text the program prints for it (without a line feed)
};

// What a compression reports while it runs; the caller writes "." or "17" on the console.
enum class CompressEvent {
    window_refill,  // one more 8192-byte refill of the window
    length_folded,  // one unit of code-length excess folded back to 16 bits
};
using CompressProgress = std::function<void(CompressEvent)>;

struct CompressRequest {
    std::span<const std::uint8_t> source;
    std::string_view stored_name;  // at most max_stored_name_length bytes are kept
    LoadAddress address;
    bool store_only = false;  // "-lh0-" without trying to compress
};

struct CompressedMember {
    std::vector<std::uint8_t> bytes;  // header, data and the end byte 0
    MemberHeader header;              // as written
    bool stored = false;              // "-lh0-": compression did not pay or was not asked for
};

// Compresses the source into one member. progress may be empty.
CompressedMember compress_to_member(const CompressRequest& request, const CompressProgress& progress = {});

enum class ExpandOutcome { expanded, no_member, unknown_method };

struct ExpandedMember {
    ExpandOutcome outcome = ExpandOutcome::no_member;
    MemberHeader header;             // valid for expanded and unknown_method
    std::vector<std::uint8_t> data;  // the original bytes (empty unless expanded)
    std::uint16_t computed_crc = 0;  // CRC-16 of data as expanded
    CodecFailure failure;            // code none unless the expansion failed
    // The decoder needed bytes beyond those the member holds: missing bytes within packed_size
    // read as 0xFF and bits past packed_size as zeros (the output is what such a stream gives).
    bool ran_past_packed_data = false;
};

// Reads the member at the start of bytes (a member file, or a member's span in an image).
ExpandedMember expand_from_member(std::span<const std::uint8_t> bytes);

// The per-mille of packed to original, rounded half up (0 for an empty original).
std::uint16_t compression_ratio(std::uint32_t packed, std::uint32_t original);
