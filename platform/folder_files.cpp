#include "platform/folder_files.h"

#include <algorithm>
#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/native.h"
#include "platform/whole_files.h"

namespace {

// The temporary folder of make_folder_whole, as the temporary files of a replacement are named.
constexpr const char* temporary_prefix = ".quilx-";
constexpr std::size_t read_chunk = 1 << 16;

int last_error()
{
    return errno != 0 ? errno : EIO;
}

FileId id_of(const native::FileStatus& status)
{
    return FileId{status.identity.volume, status.identity.index};
}

native::HeldFolder held(const ReadFolder& folder)
{
    return native::HeldFolder{folder.fd, folder.path};
}

std::string open_failure_words(int error)
{
    return error == ELOOP ? "it is a symbolic link, and a folder's files are never read through one"
                          : system_error_text(error);
}

// Reads all that fd holds, refusing more than size_limit bytes; "" or the reason.
std::string read_regular(int fd, std::uint64_t size_limit, std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint8_t> piece(read_chunk);
    for (;;) {
        long long n = native::read_some(fd, piece.data(), piece.size());
        if (n < 0) {
            return system_error_text(last_error());
        }
        if (n == 0) {
            return {};
        }
        if (bytes.size() + static_cast<std::uint64_t>(n) > size_limit) {
            return "it is too large (more than " + std::to_string(size_limit) + " bytes)";
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// Strips the separators that end a path ("work/" is the folder "work").
std::string without_trailing_separators(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    return path;
}

// Removes the files written so far and the temporary folder.
void discard_folder(native::HeldFolder& folder, const std::vector<std::string>& written)
{
    for (const std::string& name : written) {
        native::remove_in_folder(folder, name);
    }
    native::close_folder(folder);
    native::remove_folder(folder.path);
}

int write_new_file(const native::HeldFolder& folder, const NewFolderFile& file)
{
    int fd = native::create_in_folder(folder, file.name);
    if (fd < 0) {
        return last_error();
    }
    int error = 0;
    for (std::size_t done = 0; done < file.bytes.size() && error == 0;) {
        if (std::optional<int> fault = injected_fault(FaultPoint::write)) {
            error = *fault;
            break;
        }
        long long n = native::write_some(fd, file.bytes.data() + done, file.bytes.size() - done);
        error = n < 0 ? last_error() : n == 0 ? EIO : 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (error == 0) {
        error = native::sync(fd);
    }
    int closed = native::close(fd);
    return error != 0 ? error : closed;
}

}  // namespace

std::optional<FileId> file_id_of(const std::string& path)
{
    native::FileStatus status;
    if (native::status_of_path(path, status) != 0) {
        return std::nullopt;
    }
    return id_of(status);
}

ReadFolder open_folder_for_reading(const std::string& path)
{
    native::HeldFolder folder;
    ReadFolder read;
    if (int error = native::open_folder(path, folder); error != 0) {
        read.problem = system_error_text(error);
    }
    read.fd = folder.fd;
    read.path = folder.path;
    return read;
}

void close_folder(ReadFolder& folder)
{
    native::HeldFolder held_folder = held(folder);
    native::close_folder(held_folder);
    folder.fd = -1;
}

FolderFileRead read_file_in_folder(const ReadFolder& folder, const std::string& name, std::uint64_t size_limit)
{
    FolderFileRead read;
    int fd = native::open_in_folder(held(folder), name);
    if (fd < 0) {
        read.problem = open_failure_words(last_error());
        return read;
    }
    native::FileStatus status;
    if (int error = native::status_of_descriptor(fd, status); error != 0) {
        read.problem = system_error_text(error);
    } else if (status.kind != native::FileKind::regular) {
        read.problem = "it is no regular file (a folder, a FIFO or a device)";
    } else if (status.size > size_limit) {
        read.problem = "it is too large (" + std::to_string(status.size) + " bytes)";
    } else {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(status.size));
        read.problem = read_regular(fd, size_limit, bytes);
        read.id = id_of(status);
        if (read.problem.empty()) {
            read.bytes = std::move(bytes);
        }
    }
    native::close(fd);
    return read;
}

bool lies_in_folder(const std::string& path, const ReadFolder& folder)
{
    native::FileStatus status;
    int error = folder.fd >= 0 ? native::status_of_descriptor(folder.fd, status)
                               : native::status_of_path(folder.path, status);
    if (error != 0) {
        return false;
    }
    for (const std::string& start : {native::directory_of(path), native::directory_of(native::resolved_path(path))}) {
        // Up from the folder the file is in to the root, each folder compared by identity.
        std::string at = native::resolved_path(start);
        for (;;) {
            native::FileStatus here;
            if (native::status_of_path(at, here) == 0 && here.identity == status.identity) {
                return true;
            }
            std::string up = native::directory_of(at);
            if (up == at || up == ".") {
                break;
            }
            at = up;
        }
    }
    return false;
}

NewFolderResult make_folder_whole(const std::string& path, const std::vector<NewFolderFile>& files)
{
    NewFolderResult result;
    std::string target = without_trailing_separators(path);
    native::FileStatus existing;
    bool exists = native::path_exists_unfollowed(target);
    if (exists && native::is_symbolic_link(target)) {
        result.link = true;
        return result;
    }
    if (exists && (native::status_of_path(target, existing) != 0 || existing.kind != native::FileKind::directory ||
                   !native::directory_is_empty(target))) {
        result.occupied = true;
        return result;
    }
    native::NewFile made = native::create_unique_folder(native::directory_of(target), temporary_prefix);
    if (made.error != 0) {
        result.problem = system_error_text(made.error);
        return result;
    }
    native::HeldFolder folder;
    if (int error = native::open_folder(made.path, folder); error != 0) {
        native::remove_folder(made.path);
        result.problem = system_error_text(error);
        return result;
    }
    std::vector<std::string> written;
    for (const NewFolderFile& file : files) {
        written.push_back(file.name);  // a file cut short goes too
        if (int error = write_new_file(folder, file); error != 0) {
            discard_folder(folder, written);
            result.problem = file.name + ": " + system_error_text(error);
            return result;
        }
    }
    if (int error = native::take_folder_permissions(folder, exists ? &existing : nullptr); error != 0) {
        discard_folder(folder, written);
        result.problem = system_error_text(error);
        return result;
    }
    if (folder.fd >= 0) {
        native::sync(folder.fd);  // the folder's entries before its rename
    }
    if (int error = native::rename_folder(made.path, target); error != 0) {
        discard_folder(folder, written);
        result.occupied = error == ENOTEMPTY || error == EEXIST || error == ENOTDIR;
        result.problem = result.occupied ? std::string() : system_error_text(error);
        return result;
    }
    native::close_folder(folder);
    native::sync_directory(native::directory_of(target));
    result.made = true;
    return result;
}

namespace {

enum class HeldName { missing, same, different, refused };

// What the folder holds under a name, compared with the bytes to write there.
HeldName held_name(const native::HeldFolder& folder, const NewFolderFile& file, std::string& problem)
{
    int fd = native::open_in_folder(folder, file.name);
    if (fd < 0) {
        int error = last_error();
        if (error == ENOENT) {
            return HeldName::missing;
        }
        problem = file.name + ": " + open_failure_words(error) + ": the unpack does not replace it";
        return HeldName::refused;
    }
    native::FileStatus status;
    std::vector<std::uint8_t> bytes;
    HeldName held = HeldName::different;
    if (int error = native::status_of_descriptor(fd, status); error != 0) {
        problem = file.name + ": " + system_error_text(error);
        held = HeldName::refused;
    } else if (status.kind != native::FileKind::regular) {
        problem = file.name + ": it is no regular file (a folder, a FIFO or a device): the unpack does not replace it";
        held = HeldName::refused;
    } else if (status.size == file.bytes.size() && read_regular(fd, file.bytes.size(), bytes).empty() &&
               std::equal(bytes.begin(), bytes.end(), file.bytes.begin(), file.bytes.end())) {
        held = HeldName::same;
    }
    native::close(fd);
    return held;
}

bool named_in(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::string> names_in_folder(const std::string& path)
{
    return native::folder_names(path);
}

FolderUpdateResult update_folder_in_place(const std::string& path, const std::vector<NewFolderFile>& files,
                                          const std::vector<std::string>& previous)
{
    FolderUpdateResult result;
    native::HeldFolder folder;
    if (int error = native::open_folder(without_trailing_separators(path), folder); error != 0) {
        result.problem = system_error_text(error);
        return result;
    }
    std::vector<const NewFolderFile*> changed;
    std::vector<FileChange> kinds;
    for (const NewFolderFile& file : files) {
        HeldName held = held_name(folder, file, result.problem);
        if (held == HeldName::different && !named_in(previous, file.name)) {
            result.problem = file.name + ": the folder holds it, and an earlier unpack did not write it";
            held = HeldName::refused;
        }
        if (held == HeldName::refused) {
            result.refused = true;
            native::close_folder(folder);
            return result;
        }
        if (held != HeldName::same) {
            changed.push_back(&file);
            kinds.push_back(held == HeldName::missing ? FileChange::added : FileChange::replaced);
        }
    }
    native::NewFile made = changed.empty() ? native::NewFile{{}, -1, ENOENT}
                                           : native::create_unique_folder(folder.path, temporary_prefix);
    native::HeldFolder scratch{-1, made.path};
    int error = changed.empty() ? 0 : made.error != 0 ? made.error : native::open_folder(made.path, scratch);
    std::vector<std::string> written;
    for (std::size_t i = 0; i < changed.size() && error == 0; ++i) {
        written.push_back(changed[i]->name);
        if (error = write_new_file(scratch, *changed[i]); error != 0) {
            result.problem = changed[i]->name + ": " + system_error_text(error);
        }
    }
    if (error == 0 && scratch.fd >= 0) {
        native::sync(scratch.fd);
    }
    for (std::size_t i = 0; i < changed.size() && error == 0; ++i) {
        if (error = native::rename_between_folders(scratch, changed[i]->name, folder, changed[i]->name); error != 0) {
            result.problem = changed[i]->name + ": " + system_error_text(error);
            break;
        }
        written.erase(std::find(written.begin(), written.end(), changed[i]->name));
        result.changes.push_back({changed[i]->name, kinds[i]});
    }
    if (made.error == 0) {
        discard_folder(scratch, written);  // empty once every file is in place
    } else if (!changed.empty()) {
        result.problem = system_error_text(made.error);
    }
    for (const std::string& name : previous) {
        bool kept = std::any_of(files.begin(), files.end(), [&name](const NewFolderFile& f) { return f.name == name; });
        if (error == 0 && !kept && native::remove_in_folder(folder, name)) {
            result.changes.push_back({name, FileChange::removed});
        }
    }
    if (folder.fd >= 0) {
        native::sync(folder.fd);
    }
    native::close_folder(folder);
    result.updated = error == 0;
    if (error != 0 && result.problem.empty()) {
        result.problem = system_error_text(error);
    }
    return result;
}
