// build_mib_document over arbitrary bytes. Beyond what the sanitizers catch, every document must
// be whole: the header, no more than the limit, the text end and the index end in the header
// agreeing with the length, and each line start even and inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "preparation/mib_document.h"

namespace {

constexpr std::uint32_t upper_half = 0x10000;
constexpr std::size_t index_start_field = 18;
constexpr std::size_t index_end_field = 20;

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

std::uint32_t decoded_offset(std::uint16_t stored)
{
    return (stored & 1) != 0 ? upper_half + (stored & 0xFFFEu) : stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> doc = build_mib_document(std::span<const std::uint8_t>(data, size));
    require(doc.size() >= mib_header_bytes && doc.size() <= mib_document_limit);
    require(std::string_view(reinterpret_cast<const char*>(doc.data()), 5) == "-MIB-");
    const std::uint32_t text_end = decoded_offset(read_le16(doc.data() + index_start_field));
    require(text_end >= mib_header_bytes && text_end <= doc.size() && (doc.size() - text_end) % 2 == 0);
    const std::uint32_t index_end =
        (static_cast<std::uint32_t>(doc.size()) & 0xFFFF) | (text_end >= upper_half ? 1 : 0);
    require(read_le16(doc.data() + index_end_field) == index_end);
    std::uint32_t previous = 0;
    for (std::size_t at = text_end; at + 1 < doc.size(); at += 2) {
        const std::uint32_t start = decoded_offset(read_le16(doc.data() + at));
        require(start % 2 == 0 && start > previous && start < text_end);
        require(start == mib_header_bytes || doc[start - 1] == 0);
        previous = start;
    }
    return 0;
}
