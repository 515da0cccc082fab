#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/native.h"

std::FILE* open_file(const std::string& name, const char* mode)
{
    if (name.empty()) {
        return nullptr;
    }
    return std::fopen(name.c_str(), mode);
}

bool close_file(std::FILE* stream)
{
    return stream == nullptr || std::fclose(stream) == 0;
}

bool set_stream_buffer(std::FILE* stream, std::span<char> buffer)
{
    return stream != nullptr && std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()) == 0;
}

std::size_t read_bytes(std::FILE* stream, void* buffer, std::size_t count)
{
    if (stream == nullptr || count == 0) {
        return 0;
    }
    return std::fread(buffer, 1, count, stream);
}

bool write_bytes(std::FILE* stream, const void* buffer, std::size_t count)
{
    if (stream == nullptr) {
        return false;
    }
    return count == 0 || std::fwrite(buffer, 1, count, stream) == count;
}

bool write_byte(std::FILE* stream, std::uint8_t value)
{
    return stream != nullptr && std::fputc(value, stream) != EOF;
}

std::optional<std::uint8_t> read_byte(std::FILE* stream)
{
    if (stream == nullptr) {
        return std::nullopt;
    }
    int c = std::fgetc(stream);
    if (c == EOF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(c);
}

bool seek_to(std::FILE* stream, std::uint32_t position)
{
    return stream != nullptr && std::fseek(stream, static_cast<long>(position), SEEK_SET) == 0;
}

bool seek_to_end(std::FILE* stream)
{
    return stream != nullptr && std::fseek(stream, 0, SEEK_END) == 0;
}

std::optional<std::uint32_t> stream_position(std::FILE* stream)
{
    if (stream == nullptr) {
        return std::nullopt;
    }
    long position = std::ftell(stream);
    if (position < 0) {
        return std::nullopt;
    }
    if constexpr (sizeof(long) > sizeof(std::uint32_t)) {  // where long holds more than a position
        if (position > 0xFFFFFFFFL) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(position);
}

std::optional<std::uint32_t> stream_length(std::FILE* stream)
{
    if (stream == nullptr) {
        return std::nullopt;
    }
    native::FileStatus status;
    std::fflush(stream);
    if (native::status_of_descriptor(fileno(stream), status) != 0 || status.size > 0xFFFFFFFFULL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(status.size);
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream)
{
    native::FileStatus status;
    if (stream == nullptr || native::status_of_descriptor(fileno(stream), status) != 0 ||
        status.kind != native::FileKind::regular) {
        return std::nullopt;
    }
    return status.size;
}

bool stream_has_error(std::FILE* stream)
{
    return stream == nullptr || std::ferror(stream) != 0;
}

bool file_exists(const std::string& name)
{
    native::FileStatus status;
    return native::status_of_path(name, status) == 0;
}

bool is_directory(const std::string& name)
{
    native::FileStatus status;
    return native::status_of_path(name, status) == 0 && status.kind == native::FileKind::directory;
}

bool is_device(const std::string& name)
{
    native::FileStatus status;
    return native::status_of_path(name, status) == 0 && status.kind == native::FileKind::device;
}

bool remove_file(const std::string& name)
{
    return !name.empty() && std::remove(name.c_str()) == 0;
}

bool rename_file(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() && native::rename_over(from, to) == 0;
}

std::FILE* create_temporary_file_beside(const std::string& beside, std::string& name)
{
    native::NewFile file = native::create_unique_file(native::directory_of(beside), "quilx-");
    if (file.fd < 0) {
        return nullptr;
    }
    // The file it becomes gets the usual permissions of a new file.
    native::take_permissions(file.fd, nullptr);
    std::FILE* stream = native::open_stream(file.fd, "w+b");
    if (stream == nullptr) {
        native::close(file.fd);
        native::remove(file.path);
        return nullptr;
    }
    name = file.path;
    return stream;
}

void remove_on_stop(const std::string& name)
{
    native::remove_on_stop(name);
}

void remove_file_named_for_stop()
{
    native::remove_file_named_for_stop();
}

bool put_temporary_in_place(const std::string& temporary, const std::string& target)
{
    native::FileStatus status;
    bool device = native::status_of_path(target, status) == 0 &&
                  (status.kind == native::FileKind::device || status.kind == native::FileKind::other);
    if (!device) {
        return rename_file(temporary, target);
    }
    std::FILE* from = open_file(temporary, "rb");
    std::FILE* to = open_file(target, "wb");
    bool copied = from != nullptr && to != nullptr;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::size_t got = 0; copied && (got = read_bytes(from, chunk.data(), chunk.size())) > 0;) {
        copied = write_bytes(to, chunk.data(), got);
    }
    close_file(from);
    copied = close_file(to) && copied;
    remove_file(temporary);
    return copied;
}

std::optional<std::string> local_file_name(std::string_view stored_name)
{
    // A drive letter ("C:y.bin" names y.bin in drive C's current folder on Windows) separates too.
    std::size_t separator = stored_name.find_last_of("\\/:");
    std::string_view last = separator == std::string_view::npos ? stored_name : stored_name.substr(separator + 1);
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    return std::string(last);
}
