// The host layer on POSIX systems.
#include "platform/native.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace native {

namespace {

// The nine permission bits plus set-user-ID, set-group-ID and sticky; the file type bits of
// st_mode fall away.
constexpr mode_t permission_bits = 07777;

// The signal mask before hold_stop_requests; restored by release_stop_requests.
sigset_t mask_before_hold;

// The position of a signal here is also its position in action_before_removal. hold_stop_requests
// and stop_request_pending name the same three signals, so a new one has to be added there and the
// array made longer.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int unblocked_poll_ms = 20;

// The file a stop removes, for the signal handler: a fixed buffer, valid while the flag is set.
char removed_on_stop[PATH_MAX];
// A type that the handler can read whole even when it interrupts a write to it.
volatile sig_atomic_t removal_named = 0;
struct sigaction action_before_removal[3];
bool removal_handlers_installed = false;

// Runs as a signal handler, so it keeps to calls that POSIX allows there: unlink, sigaction and
// raise. The signal is blocked while its handler runs, so the raised one takes effect on return,
// under the action that was set before. With the default action the program then ends by the
// signal itself, and its parent sees the true cause.
void remove_and_end(int signal_number)
{
    if (removal_named != 0) {
        ::unlink(removed_on_stop);
    }
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
        if (stop_signals[i] == signal_number) {
            ::sigaction(signal_number, &action_before_removal[i], nullptr);
        }
    }
    ::raise(signal_number);
}

// Makes a call again for as long as a signal interrupts it.
template <typename Call>
long long retry_interrupted(Call call)
{
    // Only a failure with EINTR is repeated. A short count goes back as it is, so a caller that
    // needs all bytes moved has to loop.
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
    // A FIFO or a socket becomes other, which put_temporary_in_place treats like a device.
    return S_ISCHR(mode) || S_ISBLK(mode) ? FileKind::device : FileKind::other;
}

void fill_status(const struct stat& from, FileStatus& status)
{
    status.kind = kind_of(from.st_mode);
    // Without the test a negative size would turn into a huge unsigned one.
    status.size = from.st_size < 0 ? 0 : static_cast<std::uint64_t>(from.st_size);
    status.links = static_cast<std::uint64_t>(from.st_nlink);
    // An inode number is unique only within its file system, so the device number belongs to the
    // identity.
    status.identity = {static_cast<std::uint64_t>(from.st_dev), static_cast<std::uint64_t>(from.st_ino)};
    status.mode = static_cast<std::uint32_t>(from.st_mode & permission_bits);
    status.owner = static_cast<std::uint32_t>(from.st_uid);
    status.group = static_cast<std::uint32_t>(from.st_gid);
}

// Callers take 0 for success, so a failed call that left errno at 0 is reported as EIO.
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
    // There is no O_CREAT: a path that does not exist fails with ENOENT and no file appears.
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
    // pwrite leaves the descriptor's own position where it was, so it does not disturb a sequence
    // of write_some calls.
    return retry_interrupted([&] { return ::pwrite(fd, buffer, count, static_cast<off_t>(offset)); });
}

bool seek_to_start(int fd)
{
    return ::lseek(fd, 0, SEEK_SET) >= 0;
}

std::uint64_t device_size(int fd)
{
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    // A failed seek gives -1, which becomes 0 like an empty device.
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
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
    // Not repeated after EINTR: Linux has freed the descriptor by then, and its number may already
    // belong to another file.
    return ::close(fd) == 0 ? 0 : error_or_io();
}

int status_of_path(const std::string& path, FileStatus& status)
{
    struct stat found {};
    // Cleared first, so that after a failure the caller finds kind missing and nothing left from
    // an earlier use.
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

bool is_symbolic_link(const std::string& path)
{
    // lstat looks at the link itself; stat, as in status_of_path, would describe the file behind
    // it.
    struct stat found {};
    return !path.empty() && ::lstat(path.c_str(), &found) == 0 && S_ISLNK(found.st_mode);
}

std::string resolved_path(const std::string& path)
{
    // With a null buffer realpath allocates the result, which has to be freed once it is copied.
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
    // "a/b.bin" gives "a", "/b.bin" gives "/" and "b.bin" gives ".".
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temporary_folder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

std::string path_in(const std::string& folder, const std::string& name)
{
    if (folder == ".") {
        return name;
    }
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

bool may_write(const std::string& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

void sync_directory(const std::string& directory)
{
    // A new or renamed entry is sure to outlast a crash only once its folder is synced as well as
    // the file.
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // best effort: some file systems refuse to sync a directory
        ::close(fd);
    }
}

NewFile create_unique_file(const std::string& folder, const std::string& prefix)
{
    std::string pattern = path_in(folder, prefix + "XXXXXX");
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
    // On success the stream owns fd, and fclose closes it; on failure fd stays open and remains
    // the caller's.
    return ::fdopen(fd, mode);
}

std::FILE* open_path_stream(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

int take_permissions(int fd, const FileStatus* like)
{
    if (like == nullptr) {
        // mkstemp makes the file private; a new file gets the usual permissions.
#ifdef __EMSCRIPTEN__
        // Emscripten's umask is 0777, which would leave every new file without any permission.
        constexpr mode_t new_file_mode = 0644;
        return ::fchmod(fd, new_file_mode) == 0 ? 0 : error_or_io();
#else
        mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : error_or_io();
#endif
    }
    if (::fchown(fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group)) != 0) {
        return error_or_io();
    }
    return ::fchmod(fd, static_cast<mode_t>(like->mode)) == 0 ? 0 : error_or_io();
}

#ifdef __EMSCRIPTEN__

// Emscripten's file systems hold no extended attributes: there are none to take.
int take_attributes(int, const std::string&)
{
    return 0;
}

#else

namespace {

// The attribute names of a file (path) or of a descriptor (path empty), each ended by a 0 byte;
// nothing with errno set when they cannot be listed. A file system without attributes has none.
std::optional<std::vector<char>> attribute_names(const std::string& path, int fd)
{
    for (;;) {
        ssize_t size = path.empty() ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional<std::vector<char>>(std::vector<char>()) : std::nullopt;
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        ssize_t got = path.empty() ? ::flistxattr(fd, names.data(), names.size())
                                   : ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {  // ERANGE: a name was added since the size was asked
            return std::nullopt;
        }
    }
}

bool has_name(const std::vector<char>& names, std::string_view name)
{
    for (std::size_t at = 0; at < names.size();) {
        // The view ends at the name's 0 byte, so whole names are compared. In "user.a\0user.bc\0"
        // the first is at 0, the second at 6 + 1 = 7, and 7 + 7 + 1 = 15 is the end.
        std::string_view listed(names.data() + at);
        if (listed == name) {
            return true;
        }
        at += listed.size() + 1;
    }
    return false;
}

int copy_attribute(const std::string& path, const char* name, int fd)
{
    // The size is asked first and the value read second. A value that grew in between gives
    // ERANGE, and both steps are done again.
    for (;;) {
        ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            return error_or_io();
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            return ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(got), 0) == 0 ? 0 : error_or_io();
        }
        if (errno != ERANGE) {
            return error_or_io();
        }
    }
}

}  // namespace

int take_attributes(int fd, const std::string& path)
{
    std::optional<std::vector<char>> wanted = attribute_names(path, -1);
    std::optional<std::vector<char>> present = attribute_names(std::string(), fd);
    if (!wanted || !present) {
        return error_or_io();
    }
    // What the new file took from its folder (a default ACL) and the old one lacks goes first.
    for (std::size_t at = 0; at < present->size();) {
        std::string_view name(present->data() + at);
        if (!has_name(*wanted, name) && ::fremovexattr(fd, name.data()) != 0) {
            return error_or_io();
        }
        at += name.size() + 1;
    }
    for (std::size_t at = 0; at < wanted->size();) {
        const char* name = wanted->data() + at;
        if (int error = copy_attribute(path, name, fd); error != 0) {
            return error;
        }
        at += std::strlen(name) + 1;
    }
    return 0;
}

#endif

int rename_over(const std::string& from, const std::string& to)
{
    // The replacement is atomic: another process opening to finds either the old file or the new
    // one. Both paths have to be on one file system.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : error_or_io();
}

bool directory_is_empty(const std::string& path)
{
    DIR* folder = ::opendir(path.c_str());
    // A folder that cannot be read counts as not empty, so nobody takes it for an unused one.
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

int open_folder(const std::string& path, HeldFolder& folder)
{
    folder.path = path;
    folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder.fd >= 0 ? 0 : error_or_io();
}

void close_folder(HeldFolder& folder)
{
    if (folder.fd >= 0) {
        ::close(folder.fd);
        folder.fd = -1;
    }
}

int open_in_folder(const HeldFolder& folder, const std::string& name)
{
    int fd = ::openat(folder.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

int create_in_folder(const HeldFolder& folder, const std::string& name)
{
    return ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool remove_in_folder(const HeldFolder& folder, const std::string& name)
{
    return ::unlinkat(folder.fd, name.c_str(), 0) == 0;
}

int rename_between_folders(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                           const std::string& to_name)
{
    return ::renameat(from.fd, from_name.c_str(), to.fd, to_name.c_str()) == 0 ? 0 : error_or_io();
}

bool path_exists_unfollowed(const std::string& path)
{
    struct stat found {};
    return !path.empty() && ::lstat(path.c_str(), &found) == 0;
}

NewFile create_unique_folder(const std::string& parent, const std::string& prefix)
{
    std::string pattern = (parent == "." ? std::string() : parent + "/") + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    NewFile folder;
    if (::mkdtemp(name.data()) == nullptr) {
        folder.error = error_or_io();
    } else {
        folder.path = name.data();
    }
    return folder;
}

int take_folder_permissions(const HeldFolder& folder, const FileStatus* like)
{
    if (like == nullptr) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return ::fchmod(folder.fd, 0777 & ~mask) == 0 ? 0 : error_or_io();
    }
    // The owner where the process may give it; the permissions in any case.
    ::fchown(folder.fd, static_cast<uid_t>(like->owner), static_cast<gid_t>(like->group));
    return ::fchmod(folder.fd, static_cast<mode_t>(like->mode)) == 0 ? 0 : error_or_io();
}

int rename_folder(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : error_or_io();
}

int remove_folder(const std::string& path)
{
    return ::rmdir(path.c_str()) == 0 ? 0 : error_or_io();
}

int open_for_lock(const std::string& path)
{
    // flock does not need write access, so a file open for reading can be locked too.
    return open_for_reading(path);
}

LockAttempt try_lock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return LockAttempt::locked;
    }
    // An interrupted attempt counts as busy, which leaves the caller free to try again; other
    // errors mean that this file cannot be locked.
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::busy : LockAttempt::unsupported;
}

// The lock goes with the open file, so closing its last descriptor gives it up without an unlock
// call.
void close_lock(int fd)
{
    ::close(fd);
}

void sleep_milliseconds(int ms)
{
    struct timespec pause {};
    // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec has to stay below one second. A signal cuts
    // the pause short, and the rest is not slept.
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
    // The former mask is saved in a single variable, so holds do not nest: a second one would save
    // the blocked state, and the release would bring that back.
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

bool stop_request_pending()
{
    // A signal is pending only while it is blocked, so the answer has a meaning between hold and
    // release.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

void release_stop_requests()
{
    // A stop that waited is delivered before this call returns, so code after a release may not
    // run.
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

int open_for_writing_while_held(const std::string& path)
{
    // A FIFO without a reader refuses a non-blocking open: it is tried again until a reader
    // comes or a stop does.
    for (;;) {
        // A plain open would wait in the kernel for a reader while the stops are blocked, and
        // nothing could end it. With O_NONBLOCK a FIFO without a reader fails at once with ENXIO.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_TRUNC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR) {
            return -1;
        }
        if (stop_request_pending()) {
            errno = EINTR;
            return -1;
        }
        sleep_milliseconds(unblocked_poll_ms);
    }
}

long long write_some_while_held(int fd, const void* buffer, std::size_t count)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    long long n = -1;
    for (;;) {
        n = ::write(fd, buffer, count);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        // Waits for room with the stop signals let through: one that comes ends the program.
        struct pollfd room {fd, POLLOUT, 0};
#ifdef __EMSCRIPTEN__
        ::poll(&room, 1, -1);  // no ppoll, and no signals that could stop the wait
#else
        ::ppoll(&room, 1, nullptr, &mask_before_hold);
#endif
    }
    int error = errno;
    ::fcntl(fd, F_SETFL, flags);
    errno = error;
    return n;
}

void remove_on_stop(const std::string& path)
{
    // Dropped before the buffer changes, so a stop that comes during the copy does not act on a
    // half-written path.
    removal_named = 0;
    // The closing 0 byte has to fit too: with a buffer of 4096 a path of 4095 characters is taken
    // and one of 4096 names no file.
    if (path.empty() || path.size() >= sizeof removed_on_stop) {
        return;
    }
    std::memcpy(removed_on_stop, path.c_str(), path.size() + 1);
    // Installed once only. A second round would save remove_and_end as the action from before, and
    // its raise would lead back to itself.
    if (!removal_handlers_installed) {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
            struct sigaction action {};
            action.sa_handler = remove_and_end;
            sigemptyset(&action.sa_mask);
            ::sigaction(stop_signals[i], nullptr, &action_before_removal[i]);
            if (action_before_removal[i].sa_handler != SIG_IGN) {  // an ignored stop stays ignored
                ::sigaction(stop_signals[i], &action, nullptr);
            }
        }
        removal_handlers_installed = true;
    }
    removal_named = 1;
}

void remove_file_named_for_stop()
{
    if (removal_named != 0) {
        // Clearing the flag makes a second call do nothing, so a later file of the same name is
        // left alone.
        removal_named = 0;
        ::unlink(removed_on_stop);
    }
}

std::vector<std::string> folder_names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const struct dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // Copied at once, since the next readdir may reuse the entry. The names keep the order
            // of the folder, which is not sorted.
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

std::string error_text(int error)
{
    // The returned string is a copy, as a later strerror call may overwrite the text.
    return std::strerror(error);
}

// POSIX streams translate no bytes, so there is no mode to set.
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

std::optional<std::string> variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

ColourMethod colour_method(std::FILE* stream)
{
    // Looks at the stream alone; TERM and NO_COLOR are weighed in colour_wanted.
    return is_terminal(stream) ? ColourMethod::sequences : ColourMethod::none;
}

// colour_method does not give console_calls on this host, so console_set_attribute does not come
// here.
void set_console_colour(std::FILE*, int)
{
}

bool write_text(std::FILE* stream, const char* text, std::size_t size)
{
    return std::fwrite(text, 1, size, stream) == size;
}

bool terminal_shows_unicode()
{
    return false;
}

}  // namespace native
