#include "platform/files.h"

#include <cstdint>
#include <vector>

#include "platform/native.h"

bool is_directory(const std::string& name)
{
    native::FileStatus status;
    return native::status_of_path(name, status) == 0 && status.kind == native::FileKind::directory;
}

bool is_device(const std::string& name)
{
    native::FileStatus status;
    return native::status_of_path(name, status) == 0 && status.kind == native::FileKind::device;
}

bool rename_file(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() && native::rename_over(from, to) == 0;
}

std::FILE* create_temporary_file_beside(const std::string& beside, std::string& name)
{
    // A rename cannot cross file systems, so the file is made in the directory of its target.
    native::NewFile file = native::create_unique_file(native::directory_of(beside), "quilx-");
    if (file.fd < 0) {
        return nullptr;
    }
    // The file it becomes gets the usual permissions of a new file.
    native::take_permissions(file.fd, nullptr);
    std::FILE* stream = native::open_stream(file.fd, "w+b");
    // No stream took over the descriptor, so both it and the file are given up here.
    if (stream == nullptr) {
        native::close(file.fd);
        native::remove(file.path);
        return nullptr;
    }
    name = file.path;
    return stream;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream)
{
    native::FileStatus status;
    if (stream == nullptr || native::status_of_descriptor(fileno(stream), status) != 0 ||
        status.kind != native::FileKind::regular) {
        return std::nullopt;
    }
    return status.size;
}

void remove_on_stop(const std::string& name)
{
    native::remove_on_stop(name);
}

void remove_file_named_for_stop()
{
    native::remove_file_named_for_stop();
}

namespace {

// Gives the temporary file the permissions, owner and extended attributes of the regular file
// it replaces; false when one cannot be given.
bool take_access_of(const std::string& temporary, const std::string& target, const native::FileStatus& status)
{
    int fd = native::open_for_reading(temporary);
    if (fd < 0) {
        return false;
    }
    bool taken = native::take_permissions(fd, &status) == 0 && native::take_attributes(fd, target) == 0;
    native::close(fd);
    return taken;
}

}  // namespace

std::FILE* open_file_stream(const std::string& name, const char* mode)
{
    return native::open_path_stream(name, mode);
}

bool put_temporary_in_place(const std::string& temporary, const std::string& target)
{
    native::FileStatus status;
    bool exists = native::status_of_path(target, status) == 0;
    bool device = exists && (status.kind == native::FileKind::device || status.kind == native::FileKind::other);
    // A file that exists keeps who may use it: the new one takes its access, or, where it cannot
    // (another owner), the bytes are copied into it.
    bool copy_into = device || (exists && status.kind == native::FileKind::regular &&
                                (status.links > 1 || !take_access_of(temporary, target, status)));
    if (!copy_into) {
        return rename_file(temporary, target);
    }
    std::FILE* from = native::open_path_stream(temporary, "rb");
    std::FILE* to = native::open_path_stream(target, "wb");
    bool copied = from != nullptr && to != nullptr;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::size_t got = 0; copied && (got = std::fread(chunk.data(), 1, chunk.size(), from)) > 0;) {
        copied = std::fwrite(chunk.data(), 1, got, to) == got;
    }
    if (from != nullptr) {
        std::fclose(from);
    }
    copied = to != nullptr && std::fclose(to) == 0 && copied;
    native::remove(temporary);
    return copied;
}

std::optional<std::string> local_file_name(std::string_view stored_name)
{
    // A drive letter ("C:y.bin" names y.bin in drive C's current folder on Windows) separates too.
    std::size_t separator = stored_name.find_last_of("\\/:");
    std::string_view last = separator == std::string_view::npos ? stored_name : stored_name.substr(separator + 1);
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    return std::string(last);
}
