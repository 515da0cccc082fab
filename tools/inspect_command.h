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

struct InspectCommand {
    std::string image_path;
    bool verify = false;
    bool text = false;
    std::vector<FileRequest> files;
};

// The command line, or nothing when it does not fit.
std::optional<InspectCommand> parse_command(const std::vector<std::string_view>& words);
