// Member headers from arbitrary bytes: the header fields of an image's free space and of a
// member file's first bytes. No read outside the input, and a member header read from a stream
// has the fields of its own bytes (bytes past the header count as 0xFF in both).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lzh/codec.h"
#include "lzh/member_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemberHeader fields = header_from_bytes(data, size);
    if (fields.name.size() > size || fields.name.size() > max_member_header_bytes) {
        std::abort();
    }
    HeaderRead read = read_member_header(span_source(std::span<const std::uint8_t>(data, size)));
    if (read.status == HeaderStatus::member) {
        MemberHeader own = header_from_bytes(data, header_length(read.header));
        if (size < header_length(read.header) ||
            header_checksum(data + member_field::method, read.header.header_size) != read.header.header_sum ||
            read.header.packed_size != own.packed_size || read.header.name != own.name ||
            read.header.data_crc != own.data_crc || read.header.bytes != own.bytes) {
            std::abort();
        }
        method_is_known(read.header);
    }
    LoadAddress address = load_address_of_text(std::string_view(reinterpret_cast<const char*>(data), size));
    static_cast<void>(address);
    return 0;
}
