// Member files: one member (header, data, end byte 0) in a file of its own, as quilx-member
// packs and unpacks them. Thin wrappers of lzh/codec.h for callers whose interface is a file:
// both stream, so that big files pass with small memory, and both return failures as values
// (with the text the program prints for them); nothing here prints or exits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lzh/codec.h"

// How making or expanding a member file failed: the codec failed, or a file did.
enum class MemberFileError {
    none,
    codec,            // the codec failed: codec says how
    cannot_open,      // "Can't open NAME", "Can't read NAME": the input could not be opened (or is a folder) or read
    cannot_create,    // "Can't create NAME", "Can't open temporary file"
    cannot_write,     // "Can't write", "Unable to write": the output could not be finished or put in place
    too_large,        // the source holds more bytes than a member can ("NAME is too large ...")
    output_is_input,  // the file to write is the input ("NAME is the input; ...")
};

struct MemberFileFailure {
    MemberFileError code = MemberFileError::none;
    CodecError codec = CodecError::none;  // of a codec failure
    std::string message;                  // the text the program prints for it (without a line feed)
};

bool failed(const MemberFileFailure& failure);

struct PackFileRequest {
    std::string source_path;
    std::string member_path;  // replaced when it exists
    std::string stored_name;  // the name in the member's header
    LoadAddress address;
    bool store_only = false;
    Packing packing = Packing::exact;
    // The most source bytes a member holds (its original size is 32 bits wide); a source that
    // passes it is refused as soon as it does.
    std::uint64_t largest_source = 0xFFFFFFFFu;
};

// What a caller hears while a member file is made; any of them may be empty.
struct PackFileEvents {
    std::function<void()> source_opened;  // the source is open, compression starts
    CompressProgress progress;            // window refills and folded code lengths
    // Header and data are written; the member file is finished and put in place next.
    std::function<void(const MemberHeader& header)> member_written;
};

struct PackedFile {
    MemberHeader header;
    bool stored = false;
    // cannot_open: the source could not be opened or read ("Can't open NAME", "Can't read NAME":
    // a folder is no source, and a read error no end of one); output_is_input: the
    // member file is the source (the same file, links followed); too_large: the source holds
    // more than largest_source bytes. The member file is left as it was in each case, and by
    // any other failure too, with no temporary file behind.
    MemberFileFailure failure;
};

// Compresses the source file into the member file through a temporary file in the current
// directory, which then takes the member file's place.
PackedFile pack_member_file(const PackFileRequest& request, const PackFileEvents& events = {});

struct UnpackedFile {
    ExpansionEnd outcome = ExpansionEnd::no_member;
    MemberHeader header;             // valid for expanded and unknown_method
    std::uint16_t computed_crc = 0;  // CRC-16 of the bytes written
    bool expanded_whole = false;     // all original_size bytes were expanded and written
    bool ran_past_packed_data = false;
    // The output file is created (emptied) once the header has been read; a failure after that
    // leaves in it what was written before.
    MemberFileFailure failure;
};

// Expands the member at the start of the member file into output_path (replaced if it exists).
// A member file without a member, or a member of an unknown method, leaves the output empty; an
// output that is the member file is refused (output_is_input) before anything is written.
UnpackedFile unpack_member_file(const std::string& member_path, const std::string& output_path);
