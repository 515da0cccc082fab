// Compression then expansion of arbitrary bytes gives them back, with their CRC, whether the
// member is compressed or stored. The first byte chooses store-only and the LoadAddress text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lzh/codec.h"
#include "lzh/crc16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool store_only = size > 0 && (data[0] & 1) != 0;
    std::span<const std::uint8_t> source(data, size);
    CompressedMember member =
        compress_to_member(CompressRequest{source, "fuzz.bin", load_address_of_text("4080:0"), store_only});
    if (failed(member.failure) || (store_only && !member.stored) || member.header.original_size != size) {
        std::abort();
    }
    if (!member.stored && member.header.packed_size > size) {
        std::abort();
    }
    ExpandedMember expanded = expand_from_member(member.bytes);
    if (expanded.outcome != ExpansionEnd::expanded || failed(expanded.failure) || expanded.ran_past_packed_data ||
        expanded.data.size() != size || (size > 0 && std::memcmp(expanded.data.data(), data, size) != 0) ||
        expanded.computed_crc != update_crc16(0, data, size) || expanded.header.data_crc != expanded.computed_crc) {
        std::abort();
    }
    return 0;
}
