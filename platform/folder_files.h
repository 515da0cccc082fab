// The files of a folder that a program reads or makes as a whole (the folder of an unpacked
// image). Each file is opened by its name relative to the folder held open, never through a
// symbolic link, and only a regular file is read (a FIFO never makes a read wait); a new folder
// is filled beside its place and renamed into it, so that it is there whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Which file system object a file is: equal for two names of one file (hard links among them).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// The file a path names, links followed; nothing when it does not exist.
std::optional<FileId> file_id_of(const std::string& path);

// A folder held open for reading the files in it. problem says why it could not be opened.
struct ReadFolder {
    int fd = -1;
    std::string path;
    std::string problem;
    bool open() const { return problem.empty(); }
};
ReadFolder open_folder_for_reading(const std::string& path);
void close_folder(ReadFolder& folder);

struct FolderFileRead {
    std::optional<std::vector<std::uint8_t>> bytes;
    FileId id;
    std::string problem;  // why there are no bytes: "it is a symbolic link, ..."
};
// Reads the regular file of that name in the folder, at most size_limit bytes.
FolderFileRead read_file_in_folder(const ReadFolder& folder, const std::string& name, std::uint64_t size_limit);

// Whether path (links followed), or the folder it would be made in, lies in the folder, at any
// depth.
bool lies_in_folder(const std::string& path, const ReadFolder& folder);

struct NewFolderFile {
    std::string name;  // a plain name of the folder
    std::span<const std::uint8_t> bytes;
};

struct NewFolderResult {
    bool made = false;
    bool occupied = false;  // path holds something: no folder, or a folder with files
    bool link = false;      // path is a symbolic link (never followed: the folder is made there)
    std::string problem;    // "manifest.json: No space left on device"
};

// Makes the folder path holding files, whole or not at all: written into a temporary folder
// beside path (".quilx-" and six characters), each file synced, then renamed to path, which may
// be nothing or an empty folder (replaced, its permissions kept). On any failure the temporary
// folder is removed and path is as it was; of two runs that make one path at once, one wins.
NewFolderResult make_folder_whole(const std::string& path, const std::vector<NewFolderFile>& files);

// The names in a folder (without "." and ".."); empty when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& path);

// What an update in place did to each file it names, or why it did nothing.
enum class FileChange { added, replaced, removed };
struct FolderChange {
    std::string name;
    FileChange change;
};
struct FolderUpdateResult {
    bool updated = false;
    std::vector<FolderChange> changes;  // in the order they were made; none for an unchanged file
    bool refused = false;               // a name to write is held by what the update may not replace
    std::string problem;                // "notes.bin: the folder holds it, and an earlier unpack did not write it"
};

// Updates the existing folder path in place to hold files: a file whose bytes are already there
// is left as it is, a new or changed one is written into a temporary folder inside path (".quilx-"
// and six characters), synced and renamed into place, the last of files last; then each name of
// previous (the files the folder's manifest names as written by an unpack) that files does not
// hold is removed. Every other
// entry of path (".git", files of the user) is kept. A name of files that path holds is replaced
// only when previous names it or it holds the same bytes, and never when it is no regular file
// (a link, a folder): the update is refused before anything is written. A failure while the
// files are renamed leaves those renamed so far (listed in changes).
FolderUpdateResult update_folder_in_place(const std::string& path, const std::vector<NewFolderFile>& files,
                                          const std::vector<std::string>& previous);
