// Whole-file reads and writes for the edges of the program: the image is read once and written
// once, and every file a run leaves behind is written under a temporary name and renamed, so that
// a file is either as it was or complete.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// An errno value and the system's words for it ("No such file or directory").
std::string system_error_text(int error);

enum class PathKind { missing, regular, directory, other };
PathKind path_kind(const std::string& path);
// Whether the path itself is a symbolic link (which path_kind follows).
bool is_symbolic_link(const std::string& path);

struct WholeFile {
    std::vector<std::uint8_t> bytes;
    int error = 0;            // errno of the failed step; 0 when read
    bool too_large = false;   // the file holds more than size_limit bytes (nothing kept)
    bool device = false;      // a device, refused unless asked for (nothing read)
    std::uint64_t size = 0;   // the file's size as the system gives it, or the bytes read
    // A FIFO or device whose size no one gives, too large: size is then what was read when the
    // limit was passed, and the file holds at least that much.
    bool size_is_least = false;
};

// Reads a regular file (or a FIFO) whole. A directory gives EISDIR, a device is refused; a file
// larger than size_limit is not read (too_large), and a FIFO is read only until it passes it.
WholeFile read_whole_file(const std::string& path, std::uint64_t size_limit = UINT64_MAX);

// The reason a file could not be read, in words ("" when it was read).
std::string read_failure_text(const WholeFile& file);
// The size of a file read or refused: "N bytes", or "more than N bytes" for a FIFO or device cut
// at the limit.
std::string file_size_words(const WholeFile& file);

struct WriteResult {
    int error = 0;             // errno of the failed step; 0 when written
    bool mismatch = false;     // the bytes read back were not those written
    bool in_place = false;     // written over the old bytes, not by a rename (not all or nothing)
    bool ok() const { return error == 0 && !mismatch; }
};

// The words of a failed write: the system's reason, or that the read-back differed.
std::string write_failure_text(const WriteResult& result);

// Writes a file that a run leaves behind: to a temporary file in the same directory, read back
// and renamed over path (not synced: such a file is made again by the next run). A path that
// exists and is no regular file (a device, a FIFO) is written directly; an existing file keeps
// its access as commit_file_contents keeps it.
WriteResult write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

// Writes a file that a run leaves behind from bytes that come in pieces (an expansion of any
// length), as write_file_replacing writes it but without holding the bytes: produce is handed a
// sink for the pieces and returns false to give the file up (error ECANCELED; the file is then
// as it was). The temporary file is removed when a stop request ends the program meanwhile. The
// pieces are not read back; a sink that returns false ends produce's work (a failed write).
using PieceSink = std::function<bool(std::span<const std::uint8_t> piece)>;
using PieceProducer = std::function<bool(const PieceSink& sink)>;
WriteResult write_file_from_pieces(const std::string& path, const PieceProducer& produce);

// Writes a file all or nothing: a temporary file in the file's own directory (a symbolic link is
// followed) gets the bytes and, where the file exists, its permissions, owner and extended
// attributes (its POSIX ACL among them), is synced, read back and renamed over it, and the
// directory is synced; a path that does not exist gets a new file so. Where a rename cannot serve
// an existing file (no regular file, several hard links, a directory that is not writable, an
// owner or attribute that the new file cannot be given, a rename the folder refuses as a sticky
// one does) the bytes are written in place in one pass, synced and read back, so that who may use
// the file never changes (in_place says so). SIGINT and SIGTERM that arrive meanwhile are held
// back; one that arrived before the rename leaves the old file and ends the program then.
WriteResult commit_file_contents(const std::string& path, std::span<const std::uint8_t> bytes);

bool remove_path(const std::string& path);

// The temporary files of replacements (".quilx-" and six characters, regular files) in the
// folder of the file that path names, links followed, as paths in that folder: what a write
// that a kill cut short leaves, or one that another run makes just now.
std::vector<std::string> leftover_temporaries(const std::string& path);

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
// device holding an image is read too when it gives its size; one that gives none, such as
// /dev/zero, is refused as a device).
WholeFile read_locked_file(const FileLock& lock, std::uint64_t size_limit);
