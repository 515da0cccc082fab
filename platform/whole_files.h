// Whole-file reads and writes for the edges of the program: the image is read once and written
// once, and every file a run leaves behind is written under a temporary name and renamed, so that
// a file is either as it was or complete.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// An errno value and the system's words for it ("No such file or directory").
std::string system_error_text(int error);

enum class PathKind { missing, regular, directory, other };
PathKind path_kind(const std::string& path);

struct WholeFile {
    std::vector<std::uint8_t> bytes;
    int error = 0;            // errno of the failed step; 0 when read
    bool too_large = false;   // the file holds more than size_limit bytes (nothing read)
    bool device = false;      // a device, refused unless asked for (nothing read)
    std::uint64_t size = 0;   // the file's size as the system gives it
};

// Reads a regular file (or a FIFO) whole. A directory gives EISDIR, a device is refused; a file
// larger than size_limit is not read (too_large).
WholeFile read_whole_file(const std::string& path, std::uint64_t size_limit = UINT64_MAX);

// The reason a file could not be read, in words ("" when it was read).
std::string read_failure_text(const WholeFile& file);

struct WriteResult {
    int error = 0;             // errno of the failed step; 0 when written
    bool mismatch = false;     // the bytes read back were not those written
    bool ok() const { return error == 0 && !mismatch; }
};

// The words of a failed write: the system's reason, or that the read-back differed.
std::string write_failure_text(const WriteResult& result);

// Writes a file that a run leaves behind: to a temporary file in the same directory, read back
// and renamed over path (not synced: such a file is made again by the next run). A path that
// exists and is no regular file (a device, a FIFO) is written directly.
WriteResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Replaces the contents of an existing file, all or nothing: a temporary file in the file's own
// directory (a symbolic link is followed) gets the bytes and the file's permissions, is synced,
// read back and renamed over it, and the directory is synced. Where a rename cannot serve (no
// regular file, several hard links, a directory that is not writable) the bytes are written in
// place in one pass, synced and read back. SIGINT and SIGTERM that arrive meanwhile are held
// back; one that arrived before the rename leaves the old file and ends the program then.
WriteResult replace_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes a new file or replaces an existing one, all or nothing: as replace_file_contents for a
// file that exists, otherwise a temporary file beside it, synced, read back and renamed.
WriteResult commit_file(const std::string& path, std::span<const std::uint8_t> bytes);

// Creates a new folder: 0, or an errno value (EEXIST when the path exists).
int make_directory(const std::string& path);
// Whether path is a folder that holds nothing.
bool directory_is_empty(const std::string& path);

bool remove_path(const std::string& path);

// Whether two paths name one file (the same file system object, links followed; for paths that
// do not exist, the same text).
bool same_file(const std::string& a, const std::string& b);

// An advisory lock on a file for the length of an edit (the descriptor stays open).
struct FileLock {
    int fd = -1;
    int error = 0;       // errno when the file could not be opened
    bool busy = false;   // another process holds the lock for longer than the wait
};

// Opens path for reading and locks it, waiting up to wait_ms for another holder. The lock is on
// the file the path names when it is taken: a file replaced meanwhile is opened again.
FileLock lock_file_for_edit(const std::string& path, int wait_ms);
void release_file_lock(FileLock& lock);

// Reads the whole file behind a lock's descriptor, refusing more than size_limit bytes (a
// device holding an image is read too).
WholeFile read_locked_file(const FileLock& lock, std::uint64_t size_limit);
