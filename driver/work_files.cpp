#include "driver/work_files.h"

#include <algorithm>
#include <optional>

#include "image/chain.h"
#include "platform/whole_files.h"
#include "preparation/run_files.h"

namespace {

// An existing "bios.rom" larger than this is taken for a file of the user's: the member files a
// run leaves are far smaller.
constexpr std::uint64_t largest_member_file = 64u << 20;

// A member file whole: one member header and the member's bytes, with or without the end byte
// behind them, and nothing more. A BIOS image begins with a member header too, but holds far more
// than its first member.
bool is_member_file(const std::string& name)
{
    WholeFile file = read_whole_file(name, largest_member_file);
    if (file.error != 0 || file.too_large || file.bytes.size() < member_field::name) {
        return false;
    }
    MemberHeader header = header_from_bytes(file.bytes.data(), std::min(file.bytes.size(), max_member_header_bytes));
    std::uint64_t span = member_span(header);
    std::uint64_t size = file.bytes.size();
    return has_member_method(header) && (size == span || size + 1 == span);
}

// Why the work file may not be written; nothing when it may.
std::optional<std::string> reason_to_keep(const std::string& name, const std::vector<std::string>& named_files)
{
    if (is_symbolic_link(name)) {
        return "it is a symbolic link";
    }
    PathKind kind = path_kind(name);
    if (kind != PathKind::missing && kind != PathKind::regular) {
        // A FIFO would hold the run until someone reads it; a device is no work file.
        return "it is no regular file";
    }
    for (std::size_t i = 0; i < named_files.size(); ++i) {
        if (same_file(name, named_files[i])) {
            return i == 0 ? "it is the image" : "it is named on the command line";
        }
    }
    if (name == member_file_name && kind == PathKind::regular && !is_member_file(name)) {
        return "it is no member file";
    }
    return std::nullopt;
}

}  // namespace

void leave_work_files(Outcome& said, const std::vector<std::string>& named_files)
{
    for (const LeftFile& file : said.left_files) {
        if (std::optional<std::string> reason = reason_to_keep(file.name, named_files)) {
            say_on_console(said, file.name + " is not written: " + *reason + "\n");
            continue;
        }
        WriteResult written = leave_file(file.name, file.bytes);
        if (!written.ok()) {
            say_failure(said, "Can't write " + file.name + ": " + write_failure_text(written));
            end_as(said, Ending::fatal);
        }
    }
    said.left_files.clear();
}
