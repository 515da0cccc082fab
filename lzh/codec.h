// The -lh5- codec as a library: a member is made from bytes and read back into bytes. Nothing
// here prints, exits or touches a file; failures come back as values with the text the program
// prints for them, and the console output of a compression (progress dots, "17" marks) is
// reported through a callback for the caller to write.
//
// Two levels: whole byte spans (compress_to_member, expand_from_member), and streams for callers
// that must keep memory small (a source that is pulled, an output that is pushed); the span
// functions are built on the stream ones. Every call owns its encoder or decoder, so any number
// of them may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/member_header.h"
#include "lzh/streams.h"

enum class CodecError {
    none,
    cut_short,        // the input ends inside the member header
    header_sum,       // the header checksum does not hold ("Header sum error")
    bad_table,        // a code table of the stream is no complete prefix code ("Bad table")
    stored_short,     // a stored member holds fewer data bytes than its original size ("Can't read")
    past_packed_end,  // the decoder needed bits beyond the member's packed data (strict expansions;
                      // others report it in ran_past_packed_data)
    claims_too_much,  // the original size is more than the packed data can hold (strict expansions)
    write_failed,     // an output did not take the bytes ("Unable to write")
    out_of_memory,    // the encoder's arrays could not be had ("Out of memory.")
    cannot_read,      // the source could not be read again from its start ("Can't read")
    too_large,        // an expansion would pass the limit its caller gave
};

struct CodecFailure {
    CodecError code = CodecError::none;
    std::string message;  // the text the program prints for it (without a line feed)
};

bool failed(const CodecFailure& failure);

// ---------------------------------------------------------------------------------------------
// Byte spans.

// Which -lh5- encoder compresses a member: the exact one, whose bytes match the classic LHA
// encoders', or the best one (lzh/best_encoder.h), which holds the source in memory and takes a
// few times as long for a smaller stream.
enum class Packing { exact, best };

struct CompressRequest {
    std::span<const std::uint8_t> source;
    std::string_view stored_name;  // at most max_stored_name_length bytes are kept
    LoadAddress address;
    bool store_only = false;  // "-lh0-" without trying to compress
    Packing packing = Packing::exact;
};

struct CompressedMember {
    std::vector<std::uint8_t> bytes;  // header, data and the end byte 0
    MemberHeader header;              // as written
    bool stored = false;              // "-lh0-": compression did not pay or was not asked for
    CodecFailure failure;             // out_of_memory only; bytes are then empty
};

// Compresses the source into one member. progress may be empty.
CompressedMember compress_to_member(const CompressRequest& request, const CompressProgress& progress = {});

// How an expansion ended: the one vocabulary of the codec and of every caller that expands.
enum class ExpansionEnd {
    expanded,        // the data was expanded (a span expansion's failure says whether it broke on the way)
    no_member,       // the bytes hold no member; nothing was expanded
    unknown_method,  // the member's method cannot be expanded; nothing was expanded
    damaged,         // the member cannot be expanded
    beyond_limit,    // the member claims more than the caller's limit; nothing was expanded
};

struct ExpandedMember {
    // expanded, no_member (also when the header is cut short or its sum fails: see failure),
    // unknown_method, or beyond_limit (a capped expansion's too_large).
    ExpansionEnd outcome = ExpansionEnd::no_member;
    MemberHeader header;             // valid for expanded and unknown_method
    std::vector<std::uint8_t> data;  // the original bytes (empty unless expanded)
    std::uint16_t computed_crc = 0;  // CRC-16 of data as expanded
    // Code none unless the expansion failed: cut_short or header_sum (outcome no_member), or
    // bad_table or stored_short (outcome expanded; data holds the 8192-byte chunks before the
    // failure, as a member file's expansion would have written them).
    CodecFailure failure;
    // The decoder needed bytes beyond those the member holds: missing bytes within packed_size
    // read as 0xFF and bits past packed_size as zeros (the output is what such a stream gives).
    bool ran_past_packed_data = false;
};

// How an expansion treats a member whose data is not all there. padded: bytes of the packed data
// that are missing read as 0xFF and bits past it as zeros, the reading LHA member files get.
// strict: a stated original size that the packed data cannot hold is refused before
// anything is expanded, and the expansion ends (within one 8 KiB chunk) when it needs bits
// beyond the packed data; a valid stream never does either.
enum class PackedDataEnd { padded, strict };

// The most bytes a -lh5- stream of packed_size bytes can expand to: every block header takes at
// least 52 bits and gives at most 65536 matches of 256 bytes.
std::uint64_t largest_expansion(std::uint32_t packed_size);

// Reads the member at the start of bytes (a member file, or a member's span in an image).
ExpandedMember expand_from_member(std::span<const std::uint8_t> bytes, PackedDataEnd end = PackedDataEnd::padded);

// The per-mille of packed to original, rounded half up (0 for an empty original).
std::uint16_t compression_ratio(std::uint32_t packed, std::uint32_t original);

// ---------------------------------------------------------------------------------------------
// Streams.

// A source that can start again from its first byte: the -lh0- fallback stores the source
// after the compressed attempt did not pay.
struct RewindableSource {
    ByteSource read;
    std::function<bool()> rewind;  // false when the source cannot be read again
};

// Where a member goes: bytes written at offsets counted from the member's first byte. Offsets
// grow, except that the header is written first and again at 0 when its fields are known, and
// that a stored member's data is written again over the compressed attempt.
using MemberOutput = std::function<bool(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

struct NewMember {
    std::string_view stored_name;  // at most max_stored_name_length bytes are kept
    LoadAddress address;
    bool store_only = false;
    Packing packing = Packing::exact;
};

struct WrittenMember {
    MemberHeader header;       // as written
    bool stored = false;       // "-lh0-"
    std::uint64_t length = 0;  // header and data bytes; the end byte 0 is the caller's
    CodecFailure failure;      // write_failed, cannot_read or out_of_memory
};

// Compresses what source gives into one member (header and data, without the end byte).
WrittenMember compress_source_to_member(const NewMember& member, const RewindableSource& source,
                                        const MemberOutput& output, const CompressProgress& progress = {});

enum class HeaderStatus { member, no_member, cut_short, header_sum };

struct HeaderRead {
    HeaderStatus status = HeaderStatus::cut_short;
    MemberHeader header;  // valid for member
};

// Reads a member header from source: no_member for a first byte 0, cut_short when the source
// ends inside the header (nothing of it may then be used), header_sum when its checksum does
// not hold. Takes the header's bytes from the source and nothing more.
HeaderRead read_member_header(const ByteSource& source);

// "-lh0-", "-lh4-" and "-lh5-" can be expanded; any other method is unknown.
bool method_is_known(const MemberHeader& header);

struct ExpandedData {
    std::uint16_t computed_crc = 0;
    CodecFailure failure;  // bad_table, stored_short or write_failed
    bool ran_past_packed_data = false;
};

// Expands the data of a member of known method, which follows its header in source, into
// output in chunks of at most 8192 bytes.
ExpandedData expand_member_data(const MemberHeader& header, const ByteSource& source, const ByteSink& output,
                                PackedDataEnd end = PackedDataEnd::padded);

// The failure of a header read that is not a member (cut_short or header_sum), none otherwise.
CodecFailure header_failure(HeaderStatus status);

// ---------------------------------------------------------------------------------------------
// Bounded expansions, for callers that must not let a member's stated size decide their memory
// or their output (a member claiming 0xFFFFFFFF bytes in a few kilobytes of packed data).

// As expand_member_data, but a member whose original size is more than limit fails with
// too_large before anything is expanded ("the member expands to N bytes, more than the M
// bytes allowed"); output never takes more than limit bytes.
ExpandedData expand_member_data_capped(const MemberHeader& header, const ByteSource& source, const ByteSink& output,
                                       std::uint64_t limit, PackedDataEnd end = PackedDataEnd::padded);

// As expand_from_member, with the limit of expand_member_data_capped on data.
ExpandedMember expand_from_member_capped(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                         PackedDataEnd end = PackedDataEnd::padded);

// The first count bytes of the member's expansion (all of it when it is shorter), expanded no
// further than those need: for a comparison of a ROM's first bytes. computed_crc is that of data;
// a failure is one met within those bytes.
ExpandedMember expand_member_prefix(std::span<const std::uint8_t> bytes, std::uint64_t count,
                                    PackedDataEnd end = PackedDataEnd::padded);
