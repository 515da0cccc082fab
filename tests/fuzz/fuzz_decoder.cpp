// expand_from_member over arbitrary bytes, in both end-of-data modes: damaged headers, tables and
// data give a failure value or some output, never a read outside the input, a hang or a crash.
// The expansion of -lh4- and -lh5- data is checked against the plain stream reader of the tests
// (tests/support/encoder_stream_reader.h), which decodes bit by bit and shares no code with the
// decoder: the same bytes, the same bad tables (in the same 8 KiB chunk), the same use of bits
// beyond the member's data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "lzh/codec.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "support/encoder_stream_reader.h"

namespace {

// A member may claim up to 4 GiB of output; the fuzzer keeps to members of at most this much
// (eight windows: chunks, matches across them and the wrap are all reached).
constexpr std::uint32_t largest_original_size = 1u << 16;
constexpr std::size_t chunk_size = 8192;
// The reader is given the padded data whole: a member whose packed size lies further than this
// past the input's bytes is checked by the decoder's own checks alone (its padding would take
// up to 4 GiB).
constexpr std::size_t largest_padding = 1u << 20;

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool is_prefix(const std::vector<std::uint8_t>& shorter, const std::vector<std::uint8_t>& longer)
{
    return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// The member's data as the decoder reads it in the padded mode: the bytes the input holds, 0xFF
// for those of the packed size it does not (zero bits past the packed size are the reader's).
std::vector<std::uint8_t> padded_data(std::span<const std::uint8_t> input, const MemberHeader& header)
{
    std::span<const std::uint8_t> after_header = input.subspan(std::min(input.size(), header_length(header)));
    std::size_t held = std::min<std::size_t>(after_header.size(), header.packed_size);
    std::vector<std::uint8_t> data(after_header.begin(), after_header.begin() + static_cast<std::ptrdiff_t>(held));
    data.resize(header.packed_size, 0xFF);
    return data;
}

void compare_with_reader(std::span<const std::uint8_t> input, const ExpandedMember& expanded)
{
    const MemberHeader& header = expanded.header;
    std::size_t held =
        std::min<std::size_t>(input.size() - std::min(input.size(), header_length(header)), header.packed_size);
    encoder_stream::Stream oracle =
        encoder_stream::read_stream(padded_data(input, header), header.original_size, encoder_stream::Matches::copied,
                                    encoder_stream::Rules::as_decoder);
    bool bad_code = oracle.error.rfind("bad code", 0) == 0;
    if (bad_code) {
        // The chunks before the one whose block header is bad.
        check(expanded.failure.code == CodecError::bad_table);
        check(expanded.data.size() == oracle.data.size() / chunk_size * chunk_size);
        check(is_prefix(expanded.data, oracle.data));
        return;
    }
    check(!failed(expanded.failure));
    oracle.data.resize(header.original_size);
    check(expanded.data == oracle.data);
    check(expanded.ran_past_packed_data == (oracle.bits_read > held * 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (header_from_bytes(data, size).original_size > largest_original_size) {
        return 0;
    }
    std::span<const std::uint8_t> input(data, size);
    ExpandedMember padded = expand_from_member(input, PackedDataEnd::padded);
    if (padded.outcome != ExpansionEnd::expanded) {
        check(padded.data.empty());
        return 0;
    }
    if (!failed(padded.failure)) {
        check(padded.data.size() == padded.header.original_size);
        check(padded.computed_crc == update_crc16(0, padded.data.data(), padded.data.size()));
    }
    std::uint8_t kind = header_method_kind(padded.header);
    std::size_t held = size - std::min(size, header_length(padded.header));
    bool paddable = padded.header.packed_size <= held + largest_padding;
    if ((kind == '4' || kind == '5') && paddable) {
        compare_with_reader(input, padded);
    }

    // Strict: the same expansion as far as it goes, refused where the data does not suffice.
    ExpandedMember strict = expand_from_member(input, PackedDataEnd::strict);
    check(strict.outcome == ExpansionEnd::expanded);
    if (strict.failure.code == CodecError::claims_too_much) {
        check(strict.data.empty() && padded.header.original_size > largest_expansion(padded.header.packed_size));
    } else if (strict.failure.code == CodecError::past_packed_end) {
        check(padded.ran_past_packed_data && is_prefix(strict.data, padded.data));
    } else {
        check(strict.failure.code == padded.failure.code && strict.data == padded.data);
        check(!strict.ran_past_packed_data || failed(strict.failure));
    }
    return 0;
}
