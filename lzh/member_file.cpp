/*
 * Packs a source file into a one-member archive file and expands such a member again, driving the
 * codec through the shared codec_context and the file names in codec_settings. Compression writes
 * to a temporary file: a provisional header, the data, then the final header over the first, and
 * last the end mark and the rename into place. Expansion reads the header, checks the method and
 * writes the data in chunks, comparing the CRC afterwards. Both paths report fatal failures
 * through codec_fatal, and temp_member_cleanup removes whatever temporary file is still recorded.
 */
#include "lzh/member_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "lzh/codec_settings.h"
#include "lzh/crc16.h"
#include "lzh/decoder.h"
#include "lzh/dictionary.h"
#include "lzh/member_header.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

// The codec keeps its own copy of the LoadAddress text in a 10-byte field: longer texts are cut.
constexpr std::size_t load_address_text_limit = 9;
// Stands where a following member would have its header size; headers built by start_new_header
// have at least 25 there, so 0 cannot be mistaken for one.
constexpr std::uint8_t end_of_members = 0;

// Ratio arithmetic: per-mille of packed to original in unsigned 32 bits.
constexpr std::uint32_t largest_times_ten = 429496729;
// Three factors of ten make 1000, which turns the quotient into per mille.
constexpr unsigned ratio_decimal_steps = 3;

// The fourth method byte tells the method; the other four must read "-lh" and "-".
constexpr std::size_t method_kind_offset = member_field::method + 3;
constexpr char stored_method_kind = '0';

std::array<std::uint8_t, window_size> window_buffer{};

// The two fields are released separately: a non-null stream still has to be closed, and a
// non-empty name still has to be deleted from disk.
struct TemporaryMember {
    std::string name;
    std::FILE* stream = nullptr;
};

TemporaryMember temporary_member;
// Keeps the exit handler registered once, however many members a run compresses.
bool cleanup_registered = false;

void fatal_with_name(const char* before, const std::string& name, const char* after = "")
{
    codec_fatal(std::string(before) + name + after);
}

// Creates the temporary member file in the current directory as the codec's output.
void open_temporary_member()
{
    // Removes what an earlier call left behind, such as the temporary file of a compress_member
    // that could not open its source.
    temp_member_cleanup();
    if (!cleanup_registered) {
        std::atexit(temp_member_cleanup);
        cleanup_registered = true;
    }
    temporary_member.stream = create_temporary_file(temporary_member.name);
    if (temporary_member.stream == nullptr) {
        temporary_member.name.clear();
        codec_fatal("Can't open temporary file");
    }
    codec_context.output = temporary_member.stream;
}

std::uint32_t output_position()
{
    std::optional<std::uint32_t> position = stream_position(codec_context.output);
    if (!position) {
        codec_fatal("Can't write");
    }
    return *position;
}

void seek_output(std::uint32_t position)
{
    if (!seek_to(codec_context.output, position)) {
        codec_fatal("Can't write");
    }
}

// Copies the source as it is behind the header, over whatever the abandoned compressed attempt
// wrote there (never more than the source's length).
void store_source(std::uint32_t data_position)
{
    CodecContext& cx = codec_context;
    if (!seek_to(cx.input, 0)) {
        codec_fatal("Can't read");
    }
    seek_output(data_position);
    // The compression attempt may already have advanced the count and the CRC, so both start again
    // for the second pass over the source.
    cx.original_count = 0;
    cx.crc = 0;
    for (;;) {
        std::size_t got = read_bytes(cx.input, window_buffer.data(), window_buffer.size());
        if (got == 0) {
            break;
        }
        write_with_crc(window_buffer.data(), got);
        cx.original_count += static_cast<std::uint32_t>(got);
    }
    cx.packed_count = cx.original_count;
}

// Ends the temporary file with the end mark, closes it and puts it in the member file's place.
void finish_member_file()
{
    std::FILE* stream = temporary_member.stream;
    // The stream is given up before it is closed, so a fatal exit below cannot close it twice. The
    // name stays until the rename succeeds, which lets the cleanup still delete the file.
    temporary_member.stream = nullptr;
    codec_context.output = nullptr;
    bool written = write_byte(stream, end_of_members) && !stream_has_error(stream);
    // close_file stands first in the condition so that the stream is closed even when the end mark
    // could not be written.
    if (!close_file(stream) || !written) {
        codec_fatal("Can't write");
    }
    const std::string& member_file = codec_settings.member_file_name;
    // The old member file is removed only once the new one is completely written and closed, and
    // its name is then free for the rename.
    if (file_exists(member_file) && !remove_file(member_file)) {
        codec_fatal("Can't write");
    }
    if (!rename_file(temporary_member.name, member_file)) {
        codec_fatal("Can't write");
    }
    temporary_member.name.clear();
}

bool method_is_accepted(const MemberHeader& header)
{
    std::array<char, member_field::method_length> method{};
    std::copy_n(header.bytes.begin() + member_field::method, method.size(), method.begin());
    // Blanks the kind byte so that one comparison checks the other four: "-lh5-" becomes "-lh -".
    // The kind is then tested by itself, so "-lh1-" passes the first test and is refused by the
    // second.
    method[method_kind_offset - member_field::method] = ' ';
    if (std::string_view(method.data(), method.size()) != "-lh -") {
        return false;
    }
    char kind = static_cast<char>(header.bytes[method_kind_offset]);
    return kind == '0' || kind == '4' || kind == '5';
}

// Writes the member's original_size bytes to the output, decoded or copied.
void expand_data(const MemberHeader& header)
{
    CodecContext& cx = codec_context;
    bool stored = header.bytes[method_kind_offset] == stored_method_kind;
    // original_count runs down to zero here, whereas compression counts it up. An empty member
    // skips the loop and writes nothing.
    cx.original_count = header.original_size;
    cx.packed_count = header.packed_size;
    if (!stored) {
        start_decoder();
    }
    while (cx.original_count != 0) {
        std::size_t n = std::min<std::size_t>(cx.original_count, window_buffer.size());
        if (stored) {
            // A stored member has as many data bytes as original bytes, so a short read means that
            // the member file ends too early.
            if (read_bytes(cx.input, window_buffer.data(), n) != n) {
                codec_fatal("Can't read");
            }
        } else {
            decode_chunk(n, window_buffer.data());
        }
        write_with_crc(window_buffer.data(), n);
        cx.original_count -= static_cast<std::uint32_t>(n);
    }
}

}  // namespace

// Scales by 1000 without leaving 32 bits: each step multiplies packed by ten while that fits, else
// divides original by ten. 500 of 1000 becomes 500000 over 1000, giving 500. For 1000000000 of
// 2000000000 all three steps shrink original, to 2000000, and the result is again 500.
std::uint16_t compression_ratio(std::uint32_t packed, std::uint32_t original)
{
    for (unsigned step = 0; step < ratio_decimal_steps; ++step) {
        if (packed <= largest_times_ten) {
            packed *= 10;
        } else {
            original /= 10;
        }
    }
    // An unsigned sum that wraps comes out smaller than its operand. Halving both values makes
    // room for the rounding term and keeps the quotient nearly the same.
    if (packed + original / 2 < packed) {
        packed /= 2;
        original /= 2;
    }
    // Tested after the scaling because the divisions by ten can also bring a small original down
    // to zero.
    if (original == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>((packed + original / 2) / original);
}

void temp_member_cleanup()
{
    if (temporary_member.stream != nullptr) {
        // The context may by now point to another file, such as the output of expand_member, so it
        // is cleared only when it holds this stream.
        if (codec_context.output == temporary_member.stream) {
            codec_context.output = nullptr;
        }
        close_file(temporary_member.stream);
        temporary_member.stream = nullptr;
    }
    if (!temporary_member.name.empty()) {
        remove_file(temporary_member.name);
        temporary_member.name.clear();
    }
}

void compress_member(std::string& source_path, unsigned flags, const std::string* stored_name)
{
    CodecContext& cx = codec_context;
    cx.unpackable = (flags & member_store_flag) != 0;
    // The store bit is taken out first, so whatever remains means progress. Flags 3 therefore
    // store the member and still print, and compress_stream receives 1.
    flags &= ~member_store_flag;
    bool progress = flags != 0;

    open_temporary_member();
    build_crc16_table();
    std::string name = stored_name != nullptr ? *stored_name : source_path;
    std::string_view address_text = codec_settings.load_address_text;
    LoadAddress address = parse_load_address(address_text.substr(0, load_address_text_limit));

    cx.input = open_file(source_path, "rb");
    if (cx.input == nullptr) {
        console_printf("Can't open %s\n", source_path.c_str());
        // The emptied path is how the caller learns of the failure, as nothing is returned. The
        // temporary file stays open until the next compress_member or the end of the run removes
        // it.
        source_path.clear();
        return;
    }
    if (progress) {
        out_printf("Adding %s ", name.c_str());
    }

    // The sizes and CRC are not known yet, so this header only reserves its space. Its length
    // depends on the name alone, which must not change before the second write, or the header
    // would no longer meet the data.
    std::uint32_t header_position = output_position();
    MemberHeader header = start_new_header(name);
    write_member_header(header);
    std::uint32_t data_position = output_position();

    cx.packed_count = 0;
    cx.original_count = 0;
    cx.crc = 0;
    compress_stream(static_cast<int>(flags));
    // Read after compress_stream because the member is stored either on request or when the
    // attempt marks the source unpackable.
    bool stored = cx.unpackable;
    if (stored) {
        store_source(data_position);
    }
    header.data_crc = cx.crc;
    close_file(cx.input);
    cx.input = nullptr;

    header.packed_size = cx.packed_count;
    header.original_size = cx.original_count;
    finish_new_header(header, address, stored);
    seek_output(header_position);
    write_member_header(header);
    // Returns behind the data, since the end mark is written at the current position and would
    // otherwise overwrite the first data byte.
    if (!seek_to_end(cx.output)) {
        codec_fatal("Can't write");
    }

    unsigned ratio = compression_ratio(cx.packed_count, cx.original_count);
    if (progress) {
        // The ratio is in tenths of a percent: 503 prints as 50.3%.
        out_printf(" %d.%d%%\n", static_cast<int>(ratio / 10), static_cast<int>(ratio % 10));
    }
    finish_member_file();
}

ExpandOutcome expand_member(const std::string& output_name)
{
    CodecContext& cx = codec_context;
    const std::string& member_file = codec_settings.member_file_name;
    cx.input = open_file(member_file, "rb");
    if (cx.input == nullptr) {
        fatal_with_name("Can't open ", member_file);
    }
    build_crc16_table();
    MemberHeader header;
    // The header is read before the output is opened, so a header that is cut short ends the run
    // with an existing output file untouched.
    HeaderRead read = read_member_header(header);
    if (read == HeaderRead::cut_short) {
        fatal_with_name("", member_file, ": member header is cut short");
    }
    cx.output = open_file(output_name, "wb");
    if (cx.output == nullptr) {
        fatal_with_name("Can't create ", output_name);
    }
    cx.crc = 0;

    ExpandOutcome outcome = ExpandOutcome::no_member;
    if (read == HeaderRead::member) {
        if (method_is_accepted(header)) {
            expand_data(header);
            // Set before the CRC test: a mismatch only prints the warning, and the caller still
            // gets expanded.
            outcome = ExpandOutcome::expanded;
            if (cx.crc != header.data_crc) {
                console_printf("Warning: %s: CRC %04X, header says %04X\n", member_file.c_str(),
                               static_cast<unsigned>(cx.crc), static_cast<unsigned>(header.data_crc));
            }
        } else {
            console_printf("Unknown method: %u\n", static_cast<unsigned>(header.bytes[method_kind_offset]));
            outcome = ExpandOutcome::unknown_method;
        }
    }
    // Buffered bytes may reach the disk only on closing, so the result is kept and judged after
    // both files are closed and the shared pointers cleared.
    bool closed = close_file(cx.output);
    cx.output = nullptr;
    close_file(cx.input);
    cx.input = nullptr;
    if (!closed) {
        codec_fatal("Unable to write");
    }
    return outcome;
}
