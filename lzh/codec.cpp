#include "lzh/codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "lzh/best_encoder.h"
#include "lzh/crc16.h"
#include "lzh/decoder.h"
#include "lzh/encoder.h"

namespace {

// Ratio arithmetic: per-mille of packed to original in unsigned 32 bits.
constexpr std::uint32_t largest_times_ten = 429496729;
// Each step contributes one factor of ten, so three make the per-mille.
constexpr unsigned ratio_decimal_steps = 3;

// Stored data is copied in window-sized chunks, as the decoder hands out its chunks.
constexpr std::size_t copy_chunk_size = window_size;
// read_member_header takes a zero in the place of a header size as no_member, so this byte closes
// a member file.
constexpr std::uint8_t end_of_members = 0;

CodecFailure failure_of(CodecError code, std::string_view message)
{
    return CodecFailure{code, std::string(message)};
}

CodecFailure write_failure()
{
    return failure_of(CodecError::write_failed, "Unable to write");
}

// Copies the source as it is to output from offset on (over whatever a compressed attempt
// wrote there, which is never longer). Returns the number of bytes and their CRC.
struct StoredCopy {
    std::uint32_t count = 0;
    std::uint16_t crc = 0;
    bool written = true;
};

// Runs until the source gives nothing. copy.count serves both as the write position behind offset
// and as the size that ends up in the header.
StoredCopy store_source(const ByteSource& source, const MemberOutput& output, std::uint64_t offset)
{
    StoredCopy copy;
    std::array<std::uint8_t, copy_chunk_size> chunk{};
    for (;;) {
        // The clamp keeps the span below inside chunk even if the source reports more than it was
        // asked for.
        std::size_t got = std::min(source(chunk), chunk.size());
        if (got == 0) {
            return copy;
        }
        std::span<const std::uint8_t> bytes(chunk.data(), got);
        if (!output(offset + copy.count, bytes)) {
            copy.written = false;
            return copy;
        }
        copy.crc = update_crc16(copy.crc, bytes);
        copy.count += static_cast<std::uint32_t>(got);
    }
}

// Goes to offset 0 both times: before the data to take up the room, and after it with the final
// fields.
bool write_header(const MemberHeader& header, const MemberOutput& output)
{
    return output(0, std::span<const std::uint8_t>(header.bytes.data(), header_length(header)));
}

// Fills in the header of a finished member and writes it again at the member's start.
bool finish_header(MemberHeader& header, const NewMember& member, std::uint32_t packed, std::uint32_t original,
                   std::uint16_t crc, bool stored, const MemberOutput& output)
{
    // The sizes and CRC must be in place before seal_header, which runs last so that it covers the
    // final fields. The header's length has to stay what it was at the first write, because the
    // data already lies right behind it.
    header.packed_size = packed;
    header.original_size = original;
    header.data_crc = crc;
    finish_new_header(header, member.address, stored);
    seal_header(header);
    return write_header(header, output);
}

// The amount copied follows original_size; packed_size is not consulted. A short read fails before
// its chunk reaches output, so output holds just the full chunks before it, and computed_crc
// covers those.
ExpandedData copy_stored_data(const MemberHeader& header, const ByteSource& source, const ByteSink& output)
{
    ExpandedData result;
    std::array<std::uint8_t, copy_chunk_size> chunk{};
    std::uint32_t left = header.original_size;
    while (left != 0) {
        std::size_t n = std::min<std::size_t>(left, chunk.size());
        std::span<std::uint8_t> bytes(chunk.data(), n);
        if (source(bytes) != n) {
            result.failure = failure_of(CodecError::stored_short, "Can't read");
            return result;
        }
        if (!output(bytes)) {
            result.failure = write_failure();
            return result;
        }
        result.computed_crc = update_crc16(result.computed_crc, bytes);
        left -= static_cast<std::uint32_t>(n);
    }
    return result;
}

ExpandedData decode_data(const MemberHeader& header, const ByteSource& source, const ByteSink& output,
                         PackedDataEnd end)
{
    ExpandedData result;
    // Refuses an impossible size before the decoder starts. With padded the check is skipped,
    // since there missing data is filled in rather than refused.
    if (end == PackedDataEnd::strict && header.original_size > largest_expansion(header.packed_size)) {
        result.failure = failure_of(CodecError::claims_too_much,
                                    "Damaged member: it claims more bytes than its packed data can hold");
        return result;
    }
    Decoder decoder;
    start_decoder(decoder, source, header.packed_size);
    std::uint32_t left = header.original_size;
    while (left != 0) {
        std::size_t n = std::min<std::size_t>(left, window_size);
        std::span<const std::uint8_t> bytes = decode_next(decoder, n);
        // At least one byte is asked for here, so an empty span can only be the decoder's sign of
        // a bad table.
        if (bytes.empty()) {
            result.failure = failure_of(CodecError::bad_table, "Bad table");
            break;
        }
        if (!output(bytes)) {
            result.failure = write_failure();
            break;
        }
        result.computed_crc = update_crc16(result.computed_crc, bytes);
        left -= static_cast<std::uint32_t>(n);
        // Tested after the chunk has gone out, so output may already hold up to one window of
        // bytes decoded past the packed data when this failure is returned.
        if (end == PackedDataEnd::strict && ran_past_source(decoder)) {
            result.failure =
                failure_of(CodecError::past_packed_end, "Damaged member: its packed data ends before its expansion");
            break;
        }
    }
    // The loop leaves by break, not return, so this flag is also set for failed expansions.
    result.ran_past_packed_data = ran_past_source(decoder);
    return result;
}

// The returned function keeps a reference, so bytes must outlive it. Writes inside the present
// size overwrite, as the second header and the stored copy need; writes past it grow the vector,
// and nothing shrinks it.
MemberOutput vector_output(std::vector<std::uint8_t>& bytes)
{
    return [&bytes](std::uint64_t offset, std::span<const std::uint8_t> data) {
        std::size_t at = static_cast<std::size_t>(offset);
        if (at + data.size() > bytes.size()) {
            bytes.resize(at + data.size());
        }
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    };
}

// A source that gives the bytes read ahead first, then what source still gives.
ByteSource after_read_ahead(const std::vector<std::uint8_t>& ahead, const ByteSource& source)
{
    return [&ahead, &source, given = std::size_t{0}](std::span<std::uint8_t> buffer) mutable {
        std::size_t n = std::min(buffer.size(), ahead.size() - given);
        std::copy_n(ahead.begin() + static_cast<std::ptrdiff_t>(given), n, buffer.begin());
        given += n;
        return n < buffer.size() ? n + source(buffer.subspan(n)) : n;
    };
}

// The best encoder's stream of the source, read into memory first, handed to packed as
// encode_stream hands its stream; unpackable when it is not shorter than the source. A source of
// more than largest_best_source bytes goes to encode_stream as it is read.
EncodedStream encode_best_stream(Encoder& encoder, const ByteSource& source, const ByteSink& packed,
                                 const CompressProgress& progress)
{
    EncodedStream result;
    std::vector<std::uint8_t> bytes;
    try {
        std::array<std::uint8_t, copy_chunk_size> chunk{};
        while (bytes.size() <= largest_best_source) {
            std::size_t got = source(chunk);
            if (got == 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
    } catch (const std::bad_alloc&) {
        result.out_of_memory = true;
        return result;
    }
    if (bytes.size() > largest_best_source) {
        return encode_stream(encoder, after_read_ahead(bytes, source), packed, progress);
    }
    result.original_count = static_cast<std::uint32_t>(bytes.size());
    result.crc = update_crc16(0, bytes);
    BestStream best = encode_best(bytes, progress);
    if (best.out_of_memory) {
        result.out_of_memory = true;
        return result;
    }
    result.unpackable = best.packed.size() >= bytes.size();
    if (!result.unpackable) {
        result.sink_failed = !packed(best.packed);
        result.packed_count = static_cast<std::uint32_t>(best.packed.size());
    }
    return result;
}

}  // namespace

bool failed(const CodecFailure& failure)
{
    return failure.code != CodecError::none;
}

std::uint16_t compression_ratio(std::uint32_t packed, std::uint32_t original)
{
    // Scales by 1000 without leaving 32 bits: packed is multiplied while it has room, otherwise
    // original is divided. For 500 of 1000, packed becomes 500000 and (500000 + 500) / 1000 gives
    // 500. For 1000000000 of 2000000000, original drops to 2000000 and the result is again 500.
    for (unsigned step = 0; step < ratio_decimal_steps; ++step) {
        if (packed <= largest_times_ten) {
            packed *= 10;
        } else {
            original /= 10;
        }
    }
    // True when adding the rounding half would wrap. Halving both keeps the quotient: 4294967290
    // over 4294967 becomes 2147483645 over 2147483, which gives 1000.
    if (packed + original / 2 < packed) {
        packed /= 2;
        original /= 2;
    }
    // Tested after the scaling, because the divisions by ten can also bring a small original to
    // zero.
    if (original == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>((packed + original / 2) / original);
}

WrittenMember compress_source_to_member(const NewMember& member, const RewindableSource& source,
                                        const MemberOutput& output, const CompressProgress& progress)
{
    WrittenMember result;
    MemberHeader header = start_new_header(member.stored_name);
    seal_header(header);
    if (!write_header(header, output)) {
        result.failure = write_failure();
        return result;
    }
    const std::uint64_t data_start = header_length(header);
    EncodedStream encoded;
    encoded.unpackable = true;
    if (!member.store_only) {
        Encoder encoder;
        std::uint64_t written = 0;
        ByteSink packed = [&](std::span<const std::uint8_t> bytes) {
            bool kept = output(data_start + written, bytes);
            written += bytes.size();
            return kept;
        };
        encoded = member.packing == Packing::best ? encode_best_stream(encoder, source.read, packed, progress)
                                                  : encode_stream(encoder, source.read, packed, progress);
        if (encoded.out_of_memory || encoded.sink_failed) {
            result.failure =
                encoded.out_of_memory ? failure_of(CodecError::out_of_memory, "Out of memory.") : write_failure();
            return result;
        }
    }
    std::uint32_t packed = encoded.packed_count;
    std::uint32_t original = encoded.original_count;
    std::uint16_t crc = encoded.crc;
    result.stored = encoded.unpackable;
    if (result.stored) {
        if (!source.rewind || !source.rewind()) {
            result.failure = failure_of(CodecError::cannot_read, "Can't read");
            return result;
        }
        StoredCopy copy = store_source(source.read, output, data_start);
        if (!copy.written) {
            result.failure = write_failure();
            return result;
        }
        packed = original = copy.count;
        crc = copy.crc;
    }
    if (!finish_header(header, member, packed, original, crc, result.stored, output)) {
        result.failure = write_failure();
        return result;
    }
    result.header = header;
    result.length = data_start + packed;
    return result;
}

CompressedMember compress_to_member(const CompressRequest& request, const CompressProgress& progress)
{
    CompressedMember result;
    std::span<const std::uint8_t> bytes = request.source;
    RewindableSource source;
    source.read = span_source(bytes);
    source.rewind = [&source, bytes] {
        source.read = span_source(bytes);
        return true;
    };
    result.bytes.reserve(bytes.size() + max_member_header_bytes + 1);
    WrittenMember written =
        compress_source_to_member(NewMember{request.stored_name, request.address, request.store_only, request.packing}, source,
                                  vector_output(result.bytes), progress);
    if (failed(written.failure)) {
        result.bytes.clear();
        result.failure = written.failure;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(written.length));
    result.bytes.push_back(end_of_members);
    result.header = written.header;
    result.stored = written.stored;
    return result;
}

HeaderRead read_member_header(const ByteSource& source)
{
    // The status starts as cut_short, so the early returns after a short read need not set it.
    HeaderRead read;
    std::array<std::uint8_t, max_member_header_bytes> b{};
    if (source(std::span<std::uint8_t>(b.data(), 1)) != 1) {
        return read;
    }
    if (b[member_field::header_size] == 0) {
        read.status = HeaderStatus::no_member;
        return read;
    }
    // The size byte counts from the method field on, leaving out itself and the checksum byte. A
    // value of 25 makes 27 bytes taken in all.
    std::size_t size = b[member_field::header_size];
    if (source(std::span<std::uint8_t>(b.data() + member_field::header_sum, 1)) != 1 ||
        source(std::span<std::uint8_t>(b.data() + member_field::method, size)) != size) {
        return read;
    }
    if (header_checksum(b.data() + member_field::method, size) != b[member_field::header_sum]) {
        read.status = HeaderStatus::header_sum;
        return read;
    }
    read.status = HeaderStatus::member;
    read.header = header_from_bytes(b.data(), member_field::method + size);
    return read;
}

// no_member yields no failure either; callers must tell it from a member by the status or outcome.
CodecFailure header_failure(HeaderStatus status)
{
    switch (status) {
    case HeaderStatus::cut_short:
        return failure_of(CodecError::cut_short, "member header is cut short");
    case HeaderStatus::header_sum:
        return failure_of(CodecError::header_sum, "Header sum error");
    default:
        return CodecFailure{};
    }
}

bool method_is_known(const MemberHeader& header)
{
    std::string_view method = header_method(header);
    std::uint8_t kind = header_method_kind(header);
    // The prefix test comes first, so the later characters are looked at only once the family
    // matches.
    return method.substr(0, method_family.size()) == method_family && method[4] == '-' && (kind == '0' || kind == '4' || kind == '5');
}

ExpandedData expand_member_data(const MemberHeader& header, const ByteSource& source, const ByteSink& output,
                                PackedDataEnd end)
{
    // Any kind other than the stored one goes to the decoder, so callers must have checked
    // method_is_known first.
    if (header_method_kind(header) == stored_method[member_field::method_kind - member_field::method]) {
        return copy_stored_data(header, source, output);
    }
    return decode_data(header, source, output, end);
}

std::uint64_t largest_expansion(std::uint32_t packed_size)
{
    constexpr std::uint64_t least_block_header_bits = 16 + 5 + 5 + 9 + 9 + 4 + 4;
    constexpr std::uint64_t most_block_bytes = std::uint64_t{65536} * 256;
    // Rounds up, so a partial block counts as a whole one. 100 bytes are 800 bits, (800 + 51) / 52
    // = 16 blocks, or 268435456 bytes. Zero packed bytes give 0, so strict then refuses any
    // original size but 0.
    std::uint64_t blocks = (std::uint64_t{packed_size} * 8 + least_block_header_bits - 1) / least_block_header_bits;
    return blocks * most_block_bytes;
}

namespace {

// Expands the member at the start of bytes into result.data through a sink that may refuse a
// chunk (then the expansion stops there); limit bounds the reserved room.
ExpandedMember expand_member_through(std::span<const std::uint8_t> bytes, PackedDataEnd end, std::uint64_t limit,
                                     const std::function<bool(ExpandedMember&, std::span<const std::uint8_t>)>& take)
{
    ExpandedMember result;
    ByteSource source = span_source(bytes);
    HeaderRead read = read_member_header(source);
    result.failure = header_failure(read.status);
    if (read.status != HeaderStatus::member) {
        return result;
    }
    result.header = read.header;
    if (!method_is_known(read.header)) {
        result.outcome = ExpansionEnd::unknown_method;
        return result;
    }
    result.outcome = ExpansionEnd::expanded;
    std::uint64_t room = std::min<std::uint64_t>({read.header.original_size, bytes.size() * 8 + window_size, limit});
    result.data.reserve(static_cast<std::size_t>(room));
    ByteSink sink = [&result, &take](std::span<const std::uint8_t> chunk) { return take(result, chunk); };
    ExpandedData data = expand_member_data(read.header, source, sink, end);
    result.computed_crc = data.computed_crc;
    result.failure = data.failure;
    result.ran_past_packed_data = data.ran_past_packed_data;
    return result;
}

bool keep_whole(ExpandedMember& result, std::span<const std::uint8_t> chunk)
{
    result.data.insert(result.data.end(), chunk.begin(), chunk.end());
    return true;
}

CodecFailure expansion_too_large(std::uint32_t original_size, std::uint64_t limit)
{
    return failure_of(CodecError::too_large, "the member expands to " + std::to_string(original_size) +
                                                 " bytes, more than the " + std::to_string(limit) + " bytes allowed");
}

}  // namespace

ExpandedMember expand_from_member(std::span<const std::uint8_t> bytes, PackedDataEnd end)
{
    return expand_member_through(bytes, end, UINT64_MAX, keep_whole);
}

ExpandedData expand_member_data_capped(const MemberHeader& header, const ByteSource& source, const ByteSink& output,
                                       std::uint64_t limit, PackedDataEnd end)
{
    // Checking once is enough, because both expansion paths stop at original_size bytes. A size
    // equal to limit passes.
    if (header.original_size > limit) {
        ExpandedData refused;
        refused.failure = expansion_too_large(header.original_size, limit);
        return refused;
    }
    return expand_member_data(header, source, output, end);
}

ExpandedMember expand_from_member_capped(std::span<const std::uint8_t> bytes, std::uint64_t limit, PackedDataEnd end)
{
    ByteSource source = span_source(bytes);
    HeaderRead read = read_member_header(source);
    if (read.status == HeaderStatus::member && method_is_known(read.header) && read.header.original_size > limit) {
        ExpandedMember refused;
        refused.outcome = ExpansionEnd::beyond_limit;
        refused.header = read.header;
        refused.failure = expansion_too_large(read.header.original_size, limit);
        return refused;
    }
    return expand_member_through(bytes, end, limit, keep_whole);
}

ExpandedMember expand_member_prefix(std::span<const std::uint8_t> bytes, std::uint64_t count, PackedDataEnd end)
{
    bool enough = false;
    ExpandedMember result =
        expand_member_through(bytes, end, count, [count, &enough](ExpandedMember& into, std::span<const std::uint8_t> chunk) {
            // The subtraction cannot go below zero, because the sink refuses further chunks once
            // count is reached. With count 10000 and chunks of 8192, the first is kept whole and
            // the second gives 1808 bytes and stops the expansion.
            std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count - into.data.size(), chunk.size()));
            into.data.insert(into.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(wanted));
            enough = into.data.size() == count;
            return !enough;
        });
    // The refusing sink comes back as write_failed, and the refused chunk is missing from the
    // running CRC. Hence the failure is cleared and the CRC taken afresh over the kept bytes.
    if (enough) {
        result.failure = CodecFailure{};  // the stop asked for, not a failed write
        result.computed_crc = update_crc16(0, result.data);
    }
    return result;
}
