// quilx-inspect's command line: the options and the files they ask for, read from the words
// after the program's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/inspection.h"

enum class FileKind { map, logo, extract };

struct FileRequest {
    FileKind kind = FileKind::map;
    MemberChoice member;
    std::string path;
};

// What the run does: show and check the image's facts, unpack it into a folder, or compare it
// with another image.
enum class InspectMode { facts, unpack, diff };

struct InspectCommand {
    InspectMode mode = InspectMode::facts;
    std::string mode_path;  // the folder of --unpack, the other image of --diff
    std::string image_path;
    bool verify = false;
    bool text = false;
    bool repack_room = false;  // measure the room a repack frees
    std::vector<FileRequest> files;
};

// The command line, or nothing when it does not fit.
std::optional<InspectCommand> parse_command(const std::vector<std::string_view>& words);
