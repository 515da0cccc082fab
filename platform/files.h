// File access for every layer: C stdio streams in binary mode, with each result checked by the
// caller. Positions and lengths are the unsigned 32-bit values of the image formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// mode is one of "rb", "r+b", "wb", "w+b".
std::FILE* open_file(const std::string& name, const char* mode);
bool close_file(std::FILE* stream);
// Gives a stream just opened (before any read or write) the buffer it is to use, which must
// outlive the stream: fewer, larger system calls than the default buffer's for long transfers.
bool set_stream_buffer(std::FILE* stream, std::span<char> buffer);

// Reads up to count bytes; returns how many were read (0 at the end or on an error).
std::size_t read_bytes(std::FILE* stream, void* buffer, std::size_t count);
// Writes count bytes; false when fewer were written.
bool write_bytes(std::FILE* stream, const void* buffer, std::size_t count);
bool write_byte(std::FILE* stream, std::uint8_t value);
// Reads one byte; nothing at the end of the stream.
std::optional<std::uint8_t> read_byte(std::FILE* stream);

bool seek_to(std::FILE* stream, std::uint32_t position);
bool seek_to_end(std::FILE* stream);
std::optional<std::uint32_t> stream_position(std::FILE* stream);
// The length of an open file (its position is kept).
std::optional<std::uint32_t> stream_length(std::FILE* stream);
bool stream_has_error(std::FILE* stream);
// The size of the regular file behind a stream; nothing for a FIFO or a device.
std::optional<std::uint64_t> regular_file_size(std::FILE* stream);

bool file_exists(const std::string& name);
bool is_directory(const std::string& name);
// An existing character or block device (not a FIFO).
bool is_device(const std::string& name);
bool remove_file(const std::string& name);
bool rename_file(const std::string& from, const std::string& to);

// Creates a new temporary file (mkstemp) in the directory of beside, opened "w+b", with the
// permissions a new file gets; its name is stored in name. nullptr when it cannot be created.
std::FILE* create_temporary_file_beside(const std::string& beside, std::string& name);

// Names the file that a stop request (SIGINT, SIGTERM, SIGHUP; Ctrl+C) removes as it ends the
// program: a temporary file being filled. One at a time; "" names none.
void remove_on_stop(const std::string& name);
// Removes the file remove_on_stop names now: for a program that ends another way (out of memory).
void remove_file_named_for_stop();

// Puts a finished temporary file in the place of target: renamed over it, or, where target is
// an existing device or FIFO, copied into it (and removed). False when that failed.
bool put_temporary_in_place(const std::string& temporary, const std::string& target);

// A file name that comes from inside an image is never used as a path as it stands: only its
// last path component ("/", "\\" and the ":" of a drive letter all separate) is kept; "", "."
// and ".." give nothing.
std::optional<std::string> local_file_name(std::string_view stored_name);
