// The host layer on POSIX systems.
#include "platform/native.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace native {

namespace {

constexpr mode_t permission_bits = 07777;

// The signal mask before hold_stop_requests; restored by release_stop_requests.
sigset_t mask_before_hold;

// Makes a call again for as long as a signal interrupts it.
template <typename Call>
long long retry_interrupted(Call call)
{
    for (;;) {
        ssize_t n = call();
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

FileKind kind_of(mode_t mode)
{
    if (S_ISREG(mode)) {
        return FileKind::regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::directory;
    }
    return S_ISCHR(mode) || S_ISBLK(mode) ? FileKind::device : FileKind::other;
}

void fill_status(const struct stat& from, FileStatus& status)
{
    status.kind = kind_of(from.st_mode);
    status.size = from.st_size < 0 ? 0 : static_cast<std::uint64_t>(from.st_size);
    status.links = static_cast<std::uint64_t>(from.st_nlink);
    status.identity = {static_cast<std::uint64_t>(from.st_dev), static_cast<std::uint64_t>(from.st_ino)};
    status.mode = static_cast<std::uint32_t>(from.st_mode & permission_bits);
    status.owner = static_cast<std::uint32_t>(from.st_uid);
    status.group = static_cast<std::uint32_t>(from.st_gid);
}

int error_or_io()
{
    return errno != 0 ? errno : EIO;
}

}  // namespace

int open_for_reading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_for_writing(const std::string& path, bool truncate)
{
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
}

long long read_some(int fd, void* buffer, std::size_t count)
{
    return retry_interrupted([&] { return ::read(fd, buffer, count); });
}

long long write_some(int fd, const void* buffer, std::size_t count)
{
    return retry_interrupted([&] { return ::write(fd, buffer, count); });
}

long long write_some_at(int fd, const void* buffer, std::size_t count, std::uint64_t offset)
{
    return retry_interrupted([&] { return ::pwrite(fd, buffer, count, static_cast<off_t>(offset)); });
}

bool seek_to_start(int fd)
{
    return ::lseek(fd, 0, SEEK_SET) >= 0;
}

int sync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : error_or_io();
}

int truncate(int fd, std::uint64_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : error_or_io();
}

int close(int fd)
{
    return ::close(fd) == 0 ? 0 : error_or_io();
}

int status_of_path(const std::string& path, FileStatus& status)
{
    struct stat found {};
    status = {};
    if (path.empty()) {
        return ENOENT;
    }
    if (::stat(path.c_str(), &found) != 0) {
        return error_or_io();
    }
    fill_status(found, status);
    return 0;
}

int status_of_descriptor(int fd, FileStatus& status)
{
    struct stat found {};
    status = {};
    if (::fstat(fd, &found) != 0) {
        return error_or_io();
    }
    fill_status(found, status);
    return 0;
}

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

std::string directory_of(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool may_write(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

void sync_directory(const std::string& directory)
{
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse to sync a directory
        ::close(fd);
    }
}

NewFile create_unique_file(const std::string& folder, const std::string& prefix)
{
    std::string pattern = (folder == "." ? std::string() : folder + "/") + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    NewFile file;
    file.fd = ::mkstemp(name.data());
    if (file.fd < 0) {
        file.error = error_or_io();
    } else {
        ::fcntl(file.fd, F_SETFD, FD_CLOEXEC);
        file.path = name.data();
    }
    return file;
}

std::FILE* open_stream(int fd, const char* mode)
{
    return ::fdopen(fd, mode);
}

void take_permissions(int fd, const FileStatus* like)
{
    if (like == nullptr) {
        // mkstemp makes the file private; a new file gets the usual permissions.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        return;
    }
    // Owner and group only where the process may set them; the permission bits always.
    if (::fchown(fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group)) != 0) {
        errno = 0;
    }
    ::fchmod(fd, static_cast<mode_t>(like->mode));
}

int rename_over(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : error_or_io();
}

int make_directory(const std::string& path)
{
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

bool directory_is_empty(const std::string& path)
{
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(folder);
    return empty;
}

bool remove(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

int open_for_lock(const std::string& path)
{
    return open_for_reading(path);
}

LockAttempt try_lock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return LockAttempt::locked;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::busy : LockAttempt::unsupported;
}

void close_lock(int fd)
{
    ::close(fd);
}

void sleep_milliseconds(int ms)
{
    struct timespec pause {};
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    ::nanosleep(&pause, nullptr);
}

void hold_stop_requests()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

bool stop_request_pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

void release_stop_requests()
{
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

std::string error_text(int error)
{
    return std::strerror(error);
}

void prepare_standard_streams()
{
}

bool is_terminal(std::FILE* stream)
{
    return ::isatty(fileno(stream)) != 0;
}

const char* const* environment()
{
    return environ;
}

ColourMethod colour_method(std::FILE* stream)
{
    return is_terminal(stream) ? ColourMethod::sequences : ColourMethod::none;
}

void set_console_colour(std::FILE*, int)
{
}

}  // namespace native
