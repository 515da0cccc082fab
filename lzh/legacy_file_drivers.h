// THE OLD FILE-BASED SEAM, KEPT ONLY FOR CALLERS NOT YET MOVED TO lzh/codec.h.
//
// The drivers that operations/, preparation/, reports/ and driver/ still call: they work on
// files named by the process-wide codec settings, print what the program has always printed,
// and end the run on a fatal failure. They are built on lzh/member_file.h and go away with their
// last caller; new code uses lzh/codec.h (bytes) or lzh/member_file.h (files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lzh/codec.h"

inline constexpr std::string_view default_member_file_name = "bios.rom";
inline constexpr std::string_view initial_load_address_text = "7000:0";

// The two codec settings of a run: the member file that the drivers write and read, and the
// LoadAddress text that the next compressed member carries. Callers set them before a call;
// they keep their values until changed.
struct CodecSettings {
    std::string member_file_name{default_member_file_name};
    std::string load_address_text{initial_load_address_text};
};

extern CodecSettings codec_settings;

// Points member_file_name back at "bios.rom" (before each further option of a run).
void reset_member_file_name();

// Flags of compress_member.
inline constexpr unsigned member_progress_flag = 1;  // print "Adding %s ", the progress dots and the ratio
inline constexpr unsigned member_store_flag = 2;     // store as "-lh0-" without trying to compress

inline constexpr std::string_view expansion_file_name = "original.tmp";

// Compresses source_path into the member file codec_settings.member_file_name. The member's
// header carries stored_name when one is given, else the source path. When the source cannot
// be opened, "Can't open %s\n" goes to the console, source_path is emptied and the member file
// is left as it was. Any other failure prints its message on standard output and ends the run
// with status 1 (no temporary file is left behind).
void compress_member(std::string& source_path, unsigned flags, const std::string* stored_name = nullptr);

// Expands the member at the start of the member file into output_name (replaced if it exists).
// A member file without a member, or a member of an unknown method ("Unknown method: %u" on the
// console), leaves the output empty; a CRC mismatch is a warning on the console. Failures end
// the run as in compress_member.
ExpandOutcome expand_member(const std::string& output_name = std::string(expansion_file_name));

// Nothing is left open between calls any more; kept for the callers that still call it.
void temp_member_cleanup();

// The method of the header whose bytes start at bytes is "-lh0-".
bool header_has_stored_method(const std::uint8_t* bytes);
