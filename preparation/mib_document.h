// The MIB document made from a plain text file: a 22-byte header, the text as NUL-terminated
// lines of at most 78 or 79 characters starting at even offsets, and an index of the line starts,
// laid out so that it can be addressed as two 64 KiB halves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint32_t mib_header_bytes = 22;
inline constexpr std::uint32_t mib_document_limit = 0x20000;

// The document made from the bytes of a text; it never prints and never touches a file. Reading
// stops at the first 0xFF byte or once the document is near its limit, so bytes beyond the first
// mib_document_limit are never looked at. No bytes give the empty document (the header alone),
// as a source that is missing or cannot be read gives too.
std::vector<std::uint8_t> build_mib_document(std::span<const std::uint8_t> text);
