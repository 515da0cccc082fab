// Paths and the temporary files of streamed writes: what a path names, renaming over a file, the
// temporary stream beside a file that then takes its place, and file names that come from inside
// an image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

bool is_directory(const std::string& name);
// An existing character or block device (not a FIFO).
bool is_device(const std::string& name);
bool rename_file(const std::string& from, const std::string& to);
// A C stream over the file a path (UTF-8) names, opened as fopen opens it; nullptr when it
// cannot be opened.
std::FILE* open_file_stream(const std::string& name, const char* mode);

// Creates a new temporary file (mkstemp) in the directory of beside, opened "w+b" in binary
// mode, with the permissions a new file gets; its name is stored in name. nullptr when it
// cannot be created.
std::FILE* create_temporary_file_beside(const std::string& beside, std::string& name);

// The size of the regular file behind a stream; nothing for a FIFO or a device.
std::optional<std::uint64_t> regular_file_size(std::FILE* stream);
// Names the file that a stop request (SIGINT, SIGTERM, SIGHUP; Ctrl+C) removes as it ends the
// program: a temporary file being filled. One at a time; "" names none.
void remove_on_stop(const std::string& name);
// Removes the file remove_on_stop names now: for a program that ends another way (out of memory).
void remove_file_named_for_stop();

// Puts a finished temporary file in the place of target: renamed over it with the permissions,
// owner and extended attributes of a regular file it replaces, or, where target is an existing
// device or FIFO, has several hard links or its access cannot be given, copied into it (and
// removed). False when that failed.
bool put_temporary_in_place(const std::string& temporary, const std::string& target);

// A file name that comes from inside an image is never used as a path as it stands: only its
// last path component ("/", "\\" and the ":" of a drive letter all separate) is kept; "", "."
// and ".." give nothing.
std::optional<std::string> local_file_name(std::string_view stored_name);
