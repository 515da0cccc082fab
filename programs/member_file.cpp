#include "programs/member_file.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/whole_files.h"

namespace {

constexpr std::uint8_t end_of_members = 0;
// The expansion is written through a buffer of this size: the decoder hands out 8 KiB chunks,
// and the default buffer would make two system calls of each. The member is read through one
// of the same size, for fewer system calls than the decoder's refills of its input would make.
// Larger buffers save few calls more, and the pages they take cost a short member its time.
constexpr std::size_t expansion_buffer_size = 32 * 1024;
constexpr std::size_t packed_buffer_size = 32 * 1024;

MemberFileFailure failure_of(MemberFileError code, std::string message)
{
    return MemberFileFailure{code, CodecError::none, std::move(message)};
}

// The codec's failure as the member file's: none stays none.
MemberFileFailure codec_failure(const CodecFailure& failure)
{
    if (!failed(failure)) {
        return {};
    }
    return MemberFileFailure{MemberFileError::codec, failure.code, failure.message};
}

MemberFileFailure cannot_write()
{
    return failure_of(MemberFileError::cannot_write, "Can't write");
}

// The files are C streams in binary mode, each result checked here.
std::FILE* open_stream(const std::string& name, const char* mode)
{
    return name.empty() ? nullptr : open_file_stream(name, mode);
}

bool close_stream(std::FILE* stream)
{
    return stream == nullptr || std::fclose(stream) == 0;
}

bool write_to(std::FILE* stream, std::span<const std::uint8_t> bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
}

// Gives a stream just opened the buffer it is to use, which must outlive the stream.
void set_buffer(std::FILE* stream, std::span<char> buffer)
{
    std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
}

bool seek_to(std::FILE* stream, std::uint64_t position)
{
    return position <= UINT32_MAX && std::fseek(stream, static_cast<long>(position), SEEK_SET) == 0;
}

ByteSource file_source(std::FILE* stream)
{
    return [stream](std::span<std::uint8_t> buffer) {
        return buffer.empty() ? std::size_t{0} : std::fread(buffer.data(), 1, buffer.size(), stream);
    };
}

// A source file read for a member: it ends (giving nothing more) once it has passed the most
// bytes a member holds, and says so.
struct CountedSource {
    std::FILE* stream = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t count = 0;
    bool passed_limit = false;
    bool read_failed = false;  // a read error, which is no end of the source
};

ByteSource counted_source(CountedSource& counted)
{
    return [&counted](std::span<std::uint8_t> buffer) -> std::size_t {
        if (counted.passed_limit) {
            return 0;
        }
        std::size_t got = buffer.empty() ? 0 : std::fread(buffer.data(), 1, buffer.size(), counted.stream);
        if (got < buffer.size() && std::ferror(counted.stream) != 0) {
            counted.read_failed = true;
            return 0;
        }
        if (counted.count + got > counted.limit) {
            counted.passed_limit = true;
            return 0;
        }
        counted.count += got;
        return got;
    };
}

MemberFileFailure too_large_failure(const PackFileRequest& request, const std::string& size)
{
    return failure_of(MemberFileError::too_large, request.source_path + " is too large for a member (" + size +
                                                      ", at most " + std::to_string(request.largest_source) + ")");
}

MemberFileFailure output_is_input(const std::string& output)
{
    return failure_of(MemberFileError::output_is_input, output + " is the input; nothing is written");
}

// The temporary member file: written at the offsets the codec gives, seeking only where an
// offset is not the next byte. A failed seek is remembered: it reads "Can't write", a failed
// write "Unable to write".
struct TemporaryMember {
    std::string name;
    std::FILE* stream = nullptr;
    std::uint64_t position = 0;
    bool seek_failed = false;
};

bool write_temporary_at(TemporaryMember& temp, std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (offset != temp.position) {
        if (!seek_to(temp.stream, offset)) {
            temp.seek_failed = true;
            return false;
        }
        temp.position = offset;
    }
    if (!write_to(temp.stream, bytes)) {
        return false;
    }
    temp.position += bytes.size();
    return true;
}

void discard_temporary(TemporaryMember& temp)
{
    if (temp.stream != nullptr) {
        close_stream(temp.stream);
        temp.stream = nullptr;
    }
    remove_path(temp.name);
    remove_on_stop("");
}

// Ends the temporary file with the end mark, closes it and puts it in the member file's place.
bool commit_temporary(TemporaryMember& temp, std::uint64_t member_length, const std::string& member_path)
{
    std::uint8_t end_mark = end_of_members;
    bool written = write_temporary_at(temp, member_length, std::span<const std::uint8_t>(&end_mark, 1)) &&
                   std::ferror(temp.stream) == 0;
    std::FILE* stream = temp.stream;
    temp.stream = nullptr;
    if (!close_stream(stream) || !written) {
        return false;
    }
    bool placed = put_temporary_in_place(temp.name, member_path);
    remove_on_stop("");
    return placed;
}

// The codec's failure with the file's own reading of it.
MemberFileFailure written_failure(const WrittenMember& written, const TemporaryMember& temp)
{
    if (written.failure.code == CodecError::write_failed && temp.seek_failed) {
        return cannot_write();
    }
    return codec_failure(written.failure);
}

// Closes input (and sets it to nullptr) once the source is read.
PackedFile compress_into_temporary(const PackFileRequest& request, const PackFileEvents& events, std::FILE*& input,
                                   TemporaryMember& temp)
{
    PackedFile result;
    CountedSource counted{input, request.largest_source};
    RewindableSource source{counted_source(counted), [input, &counted] {
                                counted.count = 0;
                                return seek_to(input, 0);
                            }};
    MemberOutput output = [&temp](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        return write_temporary_at(temp, offset, bytes);
    };
    NewMember member{request.stored_name, request.address, request.store_only, request.packing};
    WrittenMember written = compress_source_to_member(member, source, output, events.progress);
    close_stream(input);
    input = nullptr;
    if (counted.passed_limit) {
        result.failure = too_large_failure(request, "more than " + std::to_string(request.largest_source) + " bytes");
        return result;
    }
    if (counted.read_failed) {
        result.failure = failure_of(MemberFileError::cannot_open, "Can't read " + request.source_path);
        return result;
    }
    if (failed(written.failure)) {
        result.failure = written_failure(written, temp);
        return result;
    }
    result.header = written.header;
    result.stored = written.stored;
    if (events.member_written) {
        events.member_written(written.header);
    }
    if (!commit_temporary(temp, written.length, request.member_path)) {
        result.failure = cannot_write();
    }
    return result;
}

}  // namespace

bool failed(const MemberFileFailure& failure)
{
    return failure.code != MemberFileError::none;
}

PackedFile pack_member_file(const PackFileRequest& request, const PackFileEvents& events)
{
    PackedFile result;
    if (path_kind(request.source_path) != PathKind::missing && same_file(request.source_path, request.member_path)) {
        result.failure = output_is_input(request.member_path);
        return result;
    }
    TemporaryMember temp;
    temp.stream = create_temporary_file_beside(request.member_path, temp.name);
    if (temp.stream == nullptr) {
        result.failure = failure_of(MemberFileError::cannot_create, "Can't open temporary file");
        return result;
    }
    remove_on_stop(temp.name);
    // A folder opens as a stream on some hosts, and reads as nothing.
    std::FILE* input =
        path_kind(request.source_path) == PathKind::directory ? nullptr : open_stream(request.source_path, "rb");
    if (input == nullptr) {
        discard_temporary(temp);
        result.failure = failure_of(MemberFileError::cannot_open, "Can't open " + request.source_path);
        return result;
    }
    std::optional<std::uint64_t> size = regular_file_size(input);
    if (size && *size > request.largest_source) {
        close_stream(input);
        discard_temporary(temp);
        result.failure = too_large_failure(request, std::to_string(*size) + " bytes");
        return result;
    }
    if (events.source_opened) {
        events.source_opened();
    }
    try {
        result = compress_into_temporary(request, events, input, temp);
    } catch (...) {
        // Out of memory (or a caller's event that throws): no temporary file is left behind.
        close_stream(input);
        discard_temporary(temp);
        throw;
    }
    if (failed(result.failure)) {
        discard_temporary(temp);
    }
    return result;
}

namespace {

void expand_into(UnpackedFile& result, const ByteSource& source, std::FILE* output)
{
    if (!method_is_known(result.header)) {
        result.outcome = ExpansionEnd::unknown_method;
        return;
    }
    result.outcome = ExpansionEnd::expanded;
    ByteSink sink = [output](std::span<const std::uint8_t> bytes) { return write_to(output, bytes); };
    ExpandedData data = expand_member_data(result.header, source, sink);
    result.computed_crc = data.computed_crc;
    result.ran_past_packed_data = data.ran_past_packed_data;
    result.failure = codec_failure(data.failure);
    result.expanded_whole = !failed(data.failure);
}

}  // namespace

UnpackedFile unpack_member_file(const std::string& member_path, const std::string& output_path)
{
    UnpackedFile result;
    if (path_kind(member_path) != PathKind::missing && same_file(member_path, output_path)) {
        result.failure = output_is_input(output_path);
        return result;
    }
    std::FILE* input = open_stream(member_path, "rb");
    if (input == nullptr) {
        result.failure = failure_of(MemberFileError::cannot_open, "Can't open " + member_path);
        return result;
    }
    // Left uninitialised: the stream writes a page of it only when it is needed.
    std::unique_ptr<char[]> input_buffer = std::make_unique_for_overwrite<char[]>(packed_buffer_size);
    set_buffer(input, std::span<char>(input_buffer.get(), packed_buffer_size));
    ByteSource source = file_source(input);
    HeaderRead read = read_member_header(source);
    if (read.status == HeaderStatus::cut_short || read.status == HeaderStatus::header_sum) {
        close_stream(input);
        result.failure = codec_failure(header_failure(read.status));
        if (read.status == HeaderStatus::cut_short) {
            result.failure.message = member_path + ": " + result.failure.message;
        }
        return result;
    }
    // The expansion goes to a temporary file beside the output, which then takes its place (also
    // when the expansion failed part-way: the output holds what was expanded). A device takes the
    // same bytes as they come: it cannot be replaced, and a copy through a temporary file would
    // only write them twice.
    std::string temporary;
    bool into_device = is_device(output_path);
    std::FILE* output = is_directory(output_path) ? nullptr
                        : into_device             ? open_stream(output_path, "wb")
                                                  : create_temporary_file_beside(output_path, temporary);
    if (output == nullptr) {
        close_stream(input);
        result.failure = failure_of(MemberFileError::cannot_create, "Can't create " + output_path);
        return result;
    }
    remove_on_stop(temporary);
    std::unique_ptr<char[]> output_buffer = std::make_unique_for_overwrite<char[]>(expansion_buffer_size);
    set_buffer(output, std::span<char>(output_buffer.get(), expansion_buffer_size));
    if (read.status == HeaderStatus::member) {
        result.header = read.header;
        try {
            expand_into(result, source, output);
        } catch (...) {
            // Out of memory: no temporary file is left behind.
            close_stream(output);
            close_stream(input);
            if (!into_device) {
                remove_path(temporary);
            }
            remove_on_stop("");
            throw;
        }
    }
    bool closed = close_stream(output);
    close_stream(input);
    bool placed = into_device || put_temporary_in_place(temporary, output_path);
    if (!placed) {
        remove_path(temporary);
    }
    remove_on_stop("");
    if ((!closed || !placed) && !failed(result.failure)) {
        result.failure = failure_of(MemberFileError::cannot_write, "Unable to write");
    }
    return result;
}
