// The MIB document made from a plain text file: a 22-byte header, the text as NUL-terminated
// lines of at most 78 or 79 characters starting at even offsets, and an index of the line starts,
// laid out so that it can be addressed as two 64 KiB halves.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::uint32_t mib_header_bytes = 22;
inline constexpr std::uint32_t mib_document_limit = 0x20000;

// Reads the source as it is and writes the document (created or emptied). Nothing is reported;
// a source that cannot be read gives the empty document.
void build_mib_document(const std::string& source_path, const std::string& output_path);
