// The facts of an inspection as a JSON document (schema 1; quilx-inspect(1) lists its fields).
// Fields are only ever added to a schema, never renamed or removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reports/inspection.h"
#include "reports/repack_room.h"

inline constexpr int inspection_schema = 1;

// tool_version: the version of the program that wrote the document; room: the room a repack
// frees, where it was measured (null otherwise).
std::string inspection_json(const ImageInspection& inspection, std::string_view tool_version,
                            const std::optional<RepackRoom>& room = std::nullopt);

// A JSON string literal of text: quotes, backslashes and control characters escaped, bytes of
// 0x7F and above as \u00XX.
std::string json_string(std::string_view text);

// The stored name made printable: bytes from 0x20 to 0x7E as they are, others as \xNN.
std::string printable_name(std::string_view bytes);
// The bytes as lower-case hexadecimal digits, two a byte.
std::string hex_bytes(std::string_view bytes);
