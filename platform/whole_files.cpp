#include "platform/whole_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/fault_seam.h"

namespace {

constexpr std::size_t read_chunk = 1 << 16;
// Writes go out in pieces of this size, so that a write that fails part-way is one that the
// fault seam can name.
constexpr std::size_t write_chunk = 1 << 16;
constexpr mode_t permission_bits = 07777;

int last_error()
{
    return errno != 0 ? errno : EIO;
}

// Writes all bytes from offset on, in as many calls as the system needs.
int write_all(int fd, std::span<const std::uint8_t> bytes, bool positioned)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t piece = std::min(bytes.size() - done, write_chunk);
        if (std::optional<int> fault = injected_fault(FaultPoint::write)) {
            return *fault;
        }
        ssize_t n = positioned ? ::pwrite(fd, bytes.data() + done, piece, static_cast<off_t>(done))
                               : ::write(fd, bytes.data() + done, piece);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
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
    return ::fsync(fd) == 0 ? 0 : last_error();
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

std::string directory_of(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, symbolic links followed; the path itself when it cannot be resolved.
std::string resolved_path(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

void sync_directory(const std::string& directory)
{
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse to sync a directory
        ::close(fd);
    }
}

// Holds SIGINT, SIGTERM and SIGHUP back for as long as it lives; the previous mask comes back
// afterwards, and with it any signal that arrived.
struct HeldSignals {
    sigset_t previous{};
};

HeldSignals hold_signals()
{
    HeldSignals held;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &held.previous);
    return held;
}

void release_signals(const HeldSignals& held)
{
    sigprocmask(SIG_SETMASK, &held.previous, nullptr);
}

bool stop_signal_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

struct TemporaryFile {
    std::string path;
    int fd = -1;
};

TemporaryFile create_temporary_beside(const std::string& target)
{
    std::string directory = directory_of(target);
    std::string pattern = directory + "/.quilx-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    TemporaryFile temporary;
    temporary.fd = ::mkstemp(name.data());
    if (temporary.fd >= 0) {
        temporary.path = name.data();
    }
    return temporary;
}

void discard_temporary(TemporaryFile& temporary)
{
    if (temporary.fd >= 0) {
        ::close(temporary.fd);
        temporary.fd = -1;
    }
    if (!temporary.path.empty()) {
        ::unlink(temporary.path.c_str());
        temporary.path.clear();
    }
}

enum class Durability { synced, plain };

// Writes (and for a synced file syncs) and closes the temporary file, then reads it back.
WriteResult fill_temporary(TemporaryFile& temporary, std::span<const std::uint8_t> bytes, Durability durability)
{
    WriteResult result;
    result.error = write_all(temporary.fd, bytes, false);
    if (result.error == 0 && durability == Durability::synced) {
        result.error = sync_descriptor(temporary.fd);
    }
    int closed = ::close(temporary.fd);
    temporary.fd = -1;
    if (result.error == 0 && closed != 0) {
        result.error = last_error();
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
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : last_error();
}

// The default permissions of a new file under the process's umask.
mode_t new_file_mode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

WriteResult replace_by_rename(const std::string& target, std::span<const std::uint8_t> bytes, const struct stat* old,
                              Durability durability)
{
    WriteResult result;
    HeldSignals held = hold_signals();
    TemporaryFile temporary = create_temporary_beside(target);
    if (temporary.fd < 0) {
        result.error = last_error();
        release_signals(held);
        return result;
    }
    if (old != nullptr) {
        // Owner and group only where the process may set them; the permission bits always.
        if (::fchown(temporary.fd, old->st_uid, old->st_gid) != 0) {
            errno = 0;
        }
        ::fchmod(temporary.fd, old->st_mode & permission_bits);
    } else {
        ::fchmod(temporary.fd, new_file_mode());
    }
    result = fill_temporary(temporary, bytes, durability);
    if (result.ok() && stop_signal_pending()) {
        result.error = EINTR;
    }
    if (result.ok()) {
        result.error = rename_over(temporary.path, target);
    }
    if (result.ok()) {
        temporary.path.clear();
        if (durability == Durability::synced) {
            sync_directory(directory_of(target));
        }
    } else {
        discard_temporary(temporary);
    }
    release_signals(held);
    return result;
}

WriteResult write_in_place(const std::string& target, std::span<const std::uint8_t> bytes, bool regular)
{
    WriteResult result;
    HeldSignals held = hold_signals();
    int flags = O_WRONLY | O_CLOEXEC | (regular ? 0 : O_TRUNC);
    int fd = ::open(target.c_str(), flags);
    if (fd < 0) {
        result.error = last_error();
        release_signals(held);
        return result;
    }
    result.error = write_all(fd, bytes, regular);
    if (result.error == 0 && regular && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        result.error = last_error();
    }
    if (result.error == 0 && regular) {
        result.error = sync_descriptor(fd);
    }
    if (::close(fd) != 0 && result.error == 0) {
        result.error = last_error();
    }
    if (result.ok() && regular) {
        result = read_back(target, bytes);
    }
    release_signals(held);
    return result;
}

bool directory_writable(const std::string& path)
{
    return ::access(directory_of(path).c_str(), W_OK) == 0;
}

}  // namespace

std::string system_error_text(int error)
{
    return std::strerror(error);
}

PathKind path_kind(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return PathKind::missing;
    }
    if (S_ISREG(status.st_mode)) {
        return PathKind::regular;
    }
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

namespace {

WholeFile read_descriptor(int fd, std::uint64_t size_limit, bool devices_read)
{
    WholeFile file;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        file.error = last_error();
    } else if (S_ISDIR(status.st_mode)) {
        file.error = EISDIR;
    } else if (S_ISREG(status.st_mode)) {
        file.size = static_cast<std::uint64_t>(status.st_size);
        file.too_large = file.size > size_limit;
    } else if ((S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) && !devices_read) {
        file.device = true;
    }
    if (file.error != 0 || file.too_large || file.device) {
        return file;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0 && S_ISREG(status.st_mode)) {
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
        ssize_t n = ::read(fd, to, room);
        if (n < 0 && errno == EINTR) {
            continue;
        }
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

void sleep_milliseconds(int ms)
{
    struct timespec pause {};
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::nanosleep(&pause, nullptr);
}

bool names_same_file(int fd, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

WholeFile read_whole_file(const std::string& path, std::uint64_t size_limit)
{
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        WholeFile file;
        file.error = path.empty() ? ENOENT : last_error();
        return file;
    }
    WholeFile file = read_descriptor(fd, size_limit, false);
    ::close(fd);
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
        lock.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock.fd < 0) {
            lock.error = last_error();
            return lock;
        }
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
            if (names_same_file(lock.fd, path)) {
                return lock;
            }
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return lock;  // a file system without locks: the edit goes on unlocked
        }
        ::close(lock.fd);
        lock.fd = -1;
        if (waited >= wait_ms) {
            lock.busy = true;
            return lock;
        }
        sleep_milliseconds(retry_ms);
        waited += retry_ms;
    }
}

void release_file_lock(FileLock& lock)
{
    if (lock.fd >= 0) {
        ::close(lock.fd);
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
    struct stat status {};
    bool exists = ::stat(path.c_str(), &status) == 0;
    return replace_by_rename(exists ? resolved_path(path) : path, bytes, exists ? &status : nullptr, Durability::plain);
}

WriteResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::string target = resolved_path(path);
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        return WriteResult{last_error(), false};
    }
    if (::access(target.c_str(), W_OK) != 0) {
        return WriteResult{last_error(), false};  // a file the user may not write is never replaced
    }
    bool regular = S_ISREG(status.st_mode);
    if (!regular || status.st_nlink > 1 || !directory_writable(target)) {
        return write_in_place(target, bytes, regular);
    }
    return replace_by_rename(target, bytes, &status, Durability::synced);
}

bool remove_path(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return a == b;
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
