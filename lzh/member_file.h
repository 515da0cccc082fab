// The two drivers through which the rest of the program uses the codec. Both work on whole files
// named by the codec settings (lzh/codec_settings.h):
//
// compress_member turns a source file into a member file holding exactly one member (header,
// data, end byte 0), named codec_settings.member_file_name, with the LoadAddress of
// codec_settings.load_address_text. expand_member reads the member at the start of that file and
// writes its bytes to "original.tmp" (or another output file).
//
// Fatal conditions end the program through codec_fatal (exit status 1); an unfinished temporary
// member file is then deleted by temp_member_cleanup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Flags of compress_member.
inline constexpr unsigned member_progress_flag = 1;  // print "Adding %s ", the progress dots and the ratio
inline constexpr unsigned member_store_flag = 2;     // store as "-lh0-" without trying to compress

inline constexpr std::string_view expansion_file_name = "original.tmp";

// Compresses source_path into the member file. The member's header carries stored_name when one
// is given, else the source path. When the source cannot be opened, "Can't open %s\n" goes to
// the console, source_path is emptied and the member file is left as it was.
void compress_member(std::string& source_path, unsigned flags, const std::string* stored_name = nullptr);

enum class ExpandOutcome { expanded, no_member, unknown_method };

// Expands the member at the start of the member file into output_name (replaced if it exists).
// A member file without a member, or a member of an unknown method, leaves the output empty.
ExpandOutcome expand_member(const std::string& output_name = std::string(expansion_file_name));

// The per-mille of packed to original, rounded half up (0 for an empty original).
std::uint16_t compression_ratio(std::uint32_t packed, std::uint32_t original);

// Closes and deletes a temporary member file that is still open; runs at program end.
void temp_member_cleanup();
