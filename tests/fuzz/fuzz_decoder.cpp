// expand_from_member over arbitrary bytes: damaged headers, tables and data give a failure
// value or some output, never a read outside the input, a hang or a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lzh/codec.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"

namespace {

// A member may claim up to 4 GiB of output; the fuzzer keeps to members of at most this much
// (eight windows: chunks, matches across them and the wrap are all reached).
constexpr std::uint32_t largest_original_size = 1u << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (header_from_bytes(data, size).original_size > largest_original_size) {
        return 0;
    }
    ExpandedMember expanded = expand_from_member(std::span<const std::uint8_t>(data, size));
    if (expanded.outcome != ExpandOutcome::expanded && !expanded.data.empty()) {
        std::abort();
    }
    if (expanded.outcome == ExpandOutcome::expanded && !failed(expanded.failure)) {
        if (expanded.data.size() != expanded.header.original_size ||
            expanded.computed_crc != update_crc16(0, expanded.data.data(), expanded.data.size())) {
            std::abort();
        }
    }
    return 0;
}
