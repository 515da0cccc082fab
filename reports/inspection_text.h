// The facts of an inspection as a plain table for a person: the layout, one row per member (the
// name last and never cut or wrapped), the free space, the checksums, the boot-block VGA ROM, the
// microcode records and the problems.
#pragma once

#include <optional>
#include <string>

#include "reports/inspection.h"
#include "reports/repack_room.h"

// room: the room a repack frees, where it was measured.
std::string inspection_text(const ImageInspection& inspection, const std::string& image_name,
                            const std::optional<RepackRoom>& room = std::nullopt);
