// What differs between the hosts, for the rest of platform/ alone: POSIX systems in
// native_posix.cpp, Windows in native_windows.cpp (CMake builds the one that fits). Files are
// handled through C runtime descriptors, always in binary mode; a failed call returns -1 or an
// errno value, as each function says, with the Windows error codes mapped to errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace native {

// Opening, reading and writing. open_* return a descriptor, or -1 with errno set.
int open_for_reading(const std::string& path);
int open_for_writing(const std::string& path, bool truncate);
// Each returns the bytes moved, or -1 with errno set; an interrupted call is made again.
long long read_some(int fd, void* buffer, std::size_t count);
long long write_some(int fd, const void* buffer, std::size_t count);
long long write_some_at(int fd, const void* buffer, std::size_t count, std::uint64_t offset);
bool seek_to_start(int fd);
// The size a device gives by a seek to its end (a disk, a flash chip), with the position back at
// the start; 0 for one that gives none (a terminal, /dev/zero).
std::uint64_t device_size(int fd);
// Each returns 0 or an errno value.
int sync(int fd);
int truncate(int fd, std::uint64_t size);
int close(int fd);

enum class FileKind { missing, regular, directory, device, other };

// Which file system object a file is: equal for two names of one file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    FileKind kind = FileKind::missing;
    std::uint64_t size = 0;
    std::uint64_t links = 1;
    FileIdentity identity;
    std::uint32_t mode = 0;  // POSIX: owner, group and permission bits; Windows: the attributes
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// 0 or an errno value; a path that does not exist gives ENOENT (and kind missing).
int status_of_path(const std::string& path, FileStatus& status);
int status_of_descriptor(int fd, FileStatus& status);
// Whether the path itself is a symbolic link (a reparse point on Windows), not followed.
bool is_symbolic_link(const std::string& path);

// The file a path names, links followed, as an absolute path (on Windows without the verbatim
// prefix \\?\ where the plain form names the same file); the path itself when it cannot be
// resolved.
std::string resolved_path(const std::string& path);
// The folder of a path ("." when it names none), and whether the process may write a path.
std::string directory_of(const std::string& path);
// The path of a name in a folder, as directory_of gives folders: the name alone in ".", else
// the host's separator between them (none after a separator or, on Windows, a drive).
std::string path_in(const std::string& folder, const std::string& name);
bool may_write(const std::string& path);
// The folder for temporary files of the user's (TMPDIR, else /tmp; Windows: its temporary path).
std::string temporary_folder();
void sync_directory(const std::string& directory);

// A new file in folder, named prefix and six more characters, open for reading and writing.
struct NewFile {
    std::string path;
    int fd = -1;
    int error = 0;
};
NewFile create_unique_file(const std::string& folder, const std::string& prefix);
// A stdio stream over a descriptor (mode as for fopen); nullptr when it cannot be made.
std::FILE* open_stream(int fd, const char* mode);
// A stdio stream over the file a path names (path in UTF-8, mode as for fopen); nullptr and
// errno when it cannot be opened.
std::FILE* open_path_stream(const std::string& path, const char* mode);
// Gives a new file the permissions and the owner of an existing one, or those of a new file when
// like is nullptr. 0, or an errno value when the owner or group could not be given (the process
// may not), so that a file put in the place of like would change who may use it.
int take_permissions(int fd, const FileStatus* like);
// Gives a new file the extended attributes of the file at path (a POSIX ACL is one of them) and
// none besides (none inherited from its folder); 0 or an errno value when one could not be read
// or set. Nothing to do on a host without them.
int take_attributes(int fd, const std::string& path);

// Renames from over to, replacing it; 0 or an errno value.
int rename_over(const std::string& from, const std::string& to);
bool remove(const std::string& path);
// Whether a folder holds no entry besides "." and "..".
bool directory_is_empty(const std::string& path);

// A folder held open, its files opened by name relative to it: the folder's descriptor on
// POSIX systems (a rename of the folder or a link planted in its path meanwhile changes nothing);
// on Windows, which opens files by path, -1 and the folder's path.
struct HeldFolder {
    int fd = -1;
    std::string path;
};
// 0 or an errno value. The path's own links are followed: the user named the folder.
int open_folder(const std::string& path, HeldFolder& folder);
void close_folder(HeldFolder& folder);
// A file of a held folder by its name, for reading: never through a symbolic link (ELOOP) and
// without waiting for a writer of a FIFO (the caller refuses what is no regular file by its
// status). A descriptor, or -1 with errno set.
int open_in_folder(const HeldFolder& folder, const std::string& name);
// A new file of a held folder, for writing (EEXIST when the name exists, a link among them).
int create_in_folder(const HeldFolder& folder, const std::string& name);
bool remove_in_folder(const HeldFolder& folder, const std::string& name);
// Renames a file of one held folder to a name in another, replacing what that name holds (a link
// there is replaced, never followed); 0 or an errno value.
int rename_between_folders(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                           const std::string& to_name);
// Whether the path itself exists (a link is not followed: a dangling one exists).
bool path_exists_unfollowed(const std::string& path);
// A new folder in parent, named prefix and six more characters, that only its owner may use.
NewFile create_unique_folder(const std::string& parent, const std::string& prefix);
// Gives a held folder the permissions a new folder gets, or those of like; 0 or an errno value.
int take_folder_permissions(const HeldFolder& folder, const FileStatus* like);
// Renames the folder from to the path to, which may name an empty folder (replaced) or nothing;
// 0 or an errno value (ENOTEMPTY or EEXIST when to holds anything).
int rename_folder(const std::string& from, const std::string& to);
int remove_folder(const std::string& path);

// The edit lock: an exclusive lock that other processes see, taken without waiting.
enum class LockAttempt { locked, busy, unsupported };
int open_for_lock(const std::string& path);
LockAttempt try_lock(int fd);
// Closes a lock's descriptor, unless the lock was already given up for a rename over its file.
void close_lock(int fd);
void sleep_milliseconds(int ms);

// Stops asked for from outside (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break, a closed console)
// are held back between hold_stop_requests and release_stop_requests; one that came meanwhile
// ends the program at the release.
void hold_stop_requests();
bool stop_request_pending();
void release_stop_requests();

// Opening and writing a file that is no regular file (a FIFO, a terminal) while stops are held:
// such a write may wait for ever for a reader, so a stop ends the program while it waits. The
// open gives -1 with errno EINTR when a stop came while it waited for a reader.
int open_for_writing_while_held(const std::string& path);
long long write_some_while_held(int fd, const void* buffer, std::size_t count);

// A file that a stop request removes as it ends the program (a temporary output being filled):
// one at a time; an empty path names none.
void remove_on_stop(const std::string& path);
// Removes the file that remove_on_stop names now (a program that ends another way, out of memory).
void remove_file_named_for_stop();

// The names in a folder (without "." and ".."); empty when it cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

// The system's words for an errno value.
std::string error_text(int error);

// The standard streams and the environment.
// Binary mode (no byte is translated on the way in or out); where the C runtime would write a
// console character by character, stdout and stderr are given buffers (the console layer flushes).
void prepare_standard_streams();
bool is_terminal(std::FILE* stream);
// The environment as NAME=value entries in UTF-8, ended by a null pointer.
const char* const* environment();
// The value of one environment variable in UTF-8 (its name matched as the host matches names);
// nothing when it is not set.
std::optional<std::string> variable(const std::string& name);
#ifdef _WIN32
// UTF-8 for a UTF-16 text of Windows (a program argument).
std::string utf8_of(const wchar_t* text);
#endif
// Writes bytes to a stream; whether all were taken. A Windows console is given the characters
// that UTF-8 text encodes; any other stream takes the bytes as they are.
bool write_text(std::FILE* stream, const char* text, std::size_t size);
// Whether a terminal shows the characters that UTF-8 text encodes, as written by write_text
// (a Windows console); a POSIX terminal is given printable ASCII only.
bool terminal_shows_unicode();

// How text attributes reach the console behind a stream: none (no terminal), escape sequences
// (a POSIX terminal), or console attribute calls (a Windows console).
enum class ColourMethod { none, sequences, console_calls };
ColourMethod colour_method(std::FILE* stream);
void set_console_colour(std::FILE* stream, int attribute);

}  // namespace native
