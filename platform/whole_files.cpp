#include "platform/whole_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "platform/fault_seam.h"
#include "platform/native.h"

namespace {

constexpr std::size_t read_chunk = 1 << 16;
// Writes go out in pieces of this size, so that a write that fails part-way is one that the
// fault seam can name.
constexpr std::size_t write_chunk = 1 << 16;
// Temporary files of a replacement are named so, in the folder of the file they replace.
constexpr const char* temporary_prefix = ".quilx-";

int last_error()
{
    return errno != 0 ? errno : EIO;
}

// Writes all bytes, in as many calls as the system needs; positioned writes start at offset 0.
int write_all(int fd, std::span<const std::uint8_t> bytes, bool positioned)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = std::min(bytes.size() - done, write_chunk);
        if (std::optional<int> fault = injected_fault(FaultPoint::write)) {
            return *fault;
        }
        long long n = positioned ? native::write_some_at(fd, bytes.data() + done, piece, done)
                                 : native::write_some(fd, bytes.data() + done, piece);
        if (n < 0) {
            return last_error();
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int sync_descriptor(int fd)
{
    if (std::optional<int> fault = injected_fault(FaultPoint::sync)) {
        return *fault;
    }
    return native::sync(fd);
}

// Reads the file back and compares it with bytes.
WriteResult read_back(const std::string& path, std::span<const std::uint8_t> bytes)
{
    WriteResult result;
    WholeFile again = read_whole_file(path, bytes.size());
    if (again.error != 0 && !again.too_large) {
        result.error = again.error;
        return result;
    }
    std::optional<int> fault = injected_fault(FaultPoint::read_back);
    result.mismatch = fault.has_value() || again.too_large ||
                      !std::equal(again.bytes.begin(), again.bytes.end(), bytes.begin(), bytes.end());
    return result;
}

void discard_temporary(native::NewFile& temporary)
{
    if (temporary.fd >= 0) {
        native::close(temporary.fd);
        temporary.fd = -1;
    }
    if (!temporary.path.empty()) {
        native::remove(temporary.path);
        temporary.path.clear();
    }
}

enum class Durability { synced, plain };

// Writes (and for a synced file syncs) and closes the temporary file, then reads it back.
WriteResult fill_temporary(native::NewFile& temporary, std::span<const std::uint8_t> bytes, Durability durability)
{
    WriteResult result;
    result.error = write_all(temporary.fd, bytes, false);
    if (result.error == 0 && durability == Durability::synced) {
        result.error = sync_descriptor(temporary.fd);
    }
    int closed = native::close(temporary.fd);
    temporary.fd = -1;
    if (result.error == 0) {
        result.error = closed;
    }
    if (result.error != 0) {
        return result;
    }
    return read_back(temporary.path, bytes);
}

int rename_over(const std::string& from, const std::string& to)
{
    if (std::optional<int> fault = injected_fault(FaultPoint::rename)) {
        return *fault;
    }
    return native::rename_over(from, to);
}

WriteResult replace_by_rename(const std::string& target, std::span<const std::uint8_t> bytes,
                              const native::FileStatus* old, Durability durability)
{
    WriteResult result;
    native::hold_stop_requests();
    native::NewFile temporary = native::create_unique_file(native::directory_of(target), temporary_prefix);
    if (temporary.fd < 0) {
        result.error = temporary.error;
        native::release_stop_requests();
        return result;
    }
    native::take_permissions(temporary.fd, old);
    result = fill_temporary(temporary, bytes, durability);
    if (result.ok() && native::stop_request_pending()) {
        result.error = EINTR;
    }
    if (result.ok()) {
        result.error = rename_over(temporary.path, target);
    }
    if (result.ok()) {
        temporary.path.clear();
        if (durability == Durability::synced) {
            native::sync_directory(native::directory_of(target));
        }
    } else {
        discard_temporary(temporary);
    }
    native::release_stop_requests();
    return result;
}

WriteResult write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, bool regular)
{
    WriteResult result;
    native::hold_stop_requests();
    int fd = native::open_for_writing(target, !regular);
    if (fd < 0) {
        result.error = last_error();
        native::release_stop_requests();
        return result;
    }
    result.error = write_all(fd, bytes, regular);
    if (result.error == 0 && regular) {
        result.error = native::truncate(fd, bytes.size());
    }
    if (result.error == 0 && regular) {
        result.error = sync_descriptor(fd);
    }
    int closed = native::close(fd);
    if (result.error == 0) {
        result.error = closed;
    }
    if (result.ok() && regular) {
        result = read_back(target, bytes);
    }
    native::release_stop_requests();
    return result;
}

bool directory_writable(const std::string& path)
{
    return native::may_write(native::directory_of(path));
}

WholeFile read_descriptor(int fd, std::uint64_t size_limit, bool devices_read)
{
    WholeFile file;
    native::FileStatus status;
    file.error = native::status_of_descriptor(fd, status);
    if (file.error != 0) {
        return file;
    }
    if (status.kind == native::FileKind::directory) {
        file.error = EISDIR;
    } else if (status.kind == native::FileKind::regular) {
        file.size = status.size;
        file.too_large = file.size > size_limit;
    } else if (status.kind == native::FileKind::device && !devices_read) {
        file.device = true;
    }
    if (file.error != 0 || file.too_large || file.device) {
        return file;
    }
    if (!native::seek_to_start(fd) && status.kind == native::FileKind::regular) {
        file.error = last_error();
        return file;
    }
    // Read straight into the bytes as many as the file holds now, then in pieces whatever a
    // file that grows, a FIFO or a device still gives.
    file.bytes.resize(static_cast<std::size_t>(file.size));
    std::size_t filled = 0;
    std::array<std::uint8_t, read_chunk> piece{};
    for (;;) {
        bool into_bytes = filled < file.bytes.size();
        std::uint8_t* to = into_bytes ? file.bytes.data() + filled : piece.data();
        std::size_t room = into_bytes ? file.bytes.size() - filled : piece.size();
        long long n = native::read_some(fd, to, room);
        if (n < 0) {
            file.error = last_error();
            break;
        }
        if (n == 0) {
            break;
        }
        if (!into_bytes) {
            if (filled + static_cast<std::size_t>(n) > size_limit) {
                file.too_large = true;
                break;
            }
            file.bytes.insert(file.bytes.end(), piece.begin(), piece.begin() + n);
        }
        filled += static_cast<std::size_t>(n);
    }
    file.bytes.resize(std::min(filled, file.bytes.size()));
    file.size = std::max<std::uint64_t>(file.size, file.bytes.size());
    return file;
}

bool names_same_file(int fd, const std::string& path)
{
    native::FileStatus held;
    native::FileStatus named;
    return native::status_of_descriptor(fd, held) == 0 && native::status_of_path(path, named) == 0 &&
           held.identity == named.identity;
}

}  // namespace

std::string system_error_text(int error)
{
    return native::error_text(error);
}

PathKind path_kind(const std::string& path)
{
    native::FileStatus status;
    if (native::status_of_path(path, status) != 0) {
        return PathKind::missing;
    }
    switch (status.kind) {
    case native::FileKind::regular:
        return PathKind::regular;
    case native::FileKind::directory:
        return PathKind::directory;
    case native::FileKind::missing:
        return PathKind::missing;
    default:
        return PathKind::other;
    }
}

WholeFile read_whole_file(const std::string& path, std::uint64_t size_limit)
{
    int fd = path.empty() ? -1 : native::open_for_reading(path);
    if (fd < 0) {
        WholeFile file;
        file.error = path.empty() ? ENOENT : last_error();
        return file;
    }
    WholeFile file = read_descriptor(fd, size_limit, false);
    native::close(fd);
    return file;
}

std::string read_failure_text(const WholeFile& file)
{
    if (file.device) {
        return "it is a device, not a file";
    }
    if (file.too_large) {
        return "it is too large";
    }
    return file.error != 0 ? system_error_text(file.error) : std::string();
}

WholeFile read_locked_file(const FileLock& lock, std::uint64_t size_limit)
{
    return read_descriptor(lock.fd, size_limit, true);
}

FileLock lock_file_for_edit(const std::string& path, int wait_ms)
{
    constexpr int retry_ms = 20;
    FileLock lock;
    for (int waited = 0;;) {
        lock.fd = native::open_for_lock(path);
        if (lock.fd < 0) {
            lock.error = last_error();
            return lock;
        }
        native::LockAttempt attempt = native::try_lock(lock.fd);
        if (attempt == native::LockAttempt::unsupported) {
            return lock;  // a file system without locks: the edit goes on unlocked
        }
        if (attempt == native::LockAttempt::locked && names_same_file(lock.fd, path)) {
            return lock;
        }
        native::close_lock(lock.fd);
        lock.fd = -1;
        if (waited >= wait_ms) {
            lock.busy = true;
            return lock;
        }
        native::sleep_milliseconds(retry_ms);
        waited += retry_ms;
    }
}

void release_file_lock(FileLock& lock)
{
    if (lock.fd >= 0) {
        native::close_lock(lock.fd);
        lock.fd = -1;
    }
}

std::string write_failure_text(const WriteResult& result)
{
    if (result.error != 0) {
        return system_error_text(result.error);
    }
    return "the bytes read back differ from those written";
}

WriteResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes)
{
    PathKind kind = path_kind(path);
    if (kind == PathKind::other) {
        return write_in_place(path, bytes, false);
    }
    if (kind == PathKind::directory) {
        return WriteResult{EISDIR, false};
    }
    native::FileStatus status;
    bool exists = native::status_of_path(path, status) == 0;
    return replace_by_rename(exists ? native::resolved_path(path) : path, bytes, exists ? &status : nullptr,
                             Durability::plain);
}

WriteResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::string target = native::resolved_path(path);
    native::FileStatus status;
    if (int error = native::status_of_path(target, status); error != 0) {
        return WriteResult{error, false};
    }
    if (!native::may_write(target)) {
        return WriteResult{last_error(), false};  // a file the user may not write is never replaced
    }
    bool regular = status.kind == native::FileKind::regular;
    if (!regular || status.links > 1 || !directory_writable(target)) {
        return write_in_place(target, bytes, regular);
    }
    return replace_by_rename(target, bytes, &status, Durability::synced);
}

WriteResult commit_file(const std::string& path, std::span<const std::uint8_t> bytes)
{
    if (path_kind(path) != PathKind::missing) {
        return replace_file_contents(path, bytes);
    }
    return replace_by_rename(path, bytes, nullptr, Durability::synced);
}

int make_directory(const std::string& path)
{
    return native::make_directory(path);
}

bool directory_is_empty(const std::string& path)
{
    return path_kind(path) == PathKind::directory && native::directory_is_empty(path);
}

bool remove_path(const std::string& path)
{
    return native::remove(path);
}

bool same_file(const std::string& a, const std::string& b)
{
    native::FileStatus first;
    native::FileStatus second;
    if (native::status_of_path(a, first) != 0 || native::status_of_path(b, second) != 0) {
        return a == b;
    }
    return first.identity == second.identity;
}
