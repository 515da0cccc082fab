#include "lzh/expansion_text.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string beyond_limit(std::string_view verb, std::uint64_t size, std::uint64_t limit)
{
    return std::string(verb) + " " + std::to_string(size) + " bytes, more than this image can use (at most " +
           std::to_string(limit) + ")";
}

}  // namespace

std::string claim_beyond_limit(std::uint64_t claimed, std::uint64_t limit)
{
    return beyond_limit("claims", claimed, limit);
}

std::string bytes_beyond_limit(std::uint64_t size, std::uint64_t limit)
{
    return beyond_limit("holds", size, limit);
}

std::string expansion_refused_text(std::string_view member_name, std::uint32_t claimed, std::uint64_t limit)
{
    return std::string(member_name) + ": the member " + claim_beyond_limit(claimed, limit) + ": nothing is written";
}

std::string expansion_notice(const ExpandedMember& expanded, std::string_view member_name)
{
    char text[64];
    if (expanded.outcome == ExpansionEnd::unknown_method) {
        std::snprintf(text, sizeof text, "Unknown method: %u\n",
                      static_cast<unsigned>(header_method_kind(expanded.header)));
        return text;
    }
    if (expanded.outcome == ExpansionEnd::expanded && expanded.computed_crc != expanded.header.data_crc) {
        std::snprintf(text, sizeof text, ": CRC %04X, header says %04X\n", static_cast<unsigned>(expanded.computed_crc),
                      static_cast<unsigned>(expanded.header.data_crc));
        return "Warning: " + std::string(member_name) + text;
    }
    return {};
}

std::string expansion_failure_text(const CodecFailure& failure, std::string_view member_name)
{
    if (failure.code == CodecError::cut_short) {
        return std::string(member_name) + ": member header is cut short";
    }
    return failure.message;
}

std::optional<std::string> member_file_problem(std::span<const std::uint8_t> file, std::uint64_t limit)
{
    if (file.size() < member_field::name || file.size() < static_cast<std::size_t>(file[member_field::header_size]) + 2) {
        return "its header is cut short";
    }
    MemberHeader header = header_from_bytes(file.data(), std::min(file.size(), max_member_header_bytes));
    if (header_checksum(file.data() + member_field::method, header.header_size) != header.header_sum) {
        return "its header sum does not hold";
    }
    if (static_cast<std::size_t>(file[member_field::name_length]) + header_bytes_besides_name > header.header_size) {
        return "its name is longer than its header";
    }
    if (!method_is_known(header)) {
        return "its method \"" +
               std::string(reinterpret_cast<const char*>(file.data() + member_field::method), member_field::method_length) +
               "\" is not known";
    }
    std::uint64_t data_end = static_cast<std::uint64_t>(header.header_size) + 2 + header.packed_size;
    if (data_end > file.size()) {
        char text[96];
        std::snprintf(text, sizeof text, "its data is cut short (its header needs %llu bytes, the file holds %zu)",
                      static_cast<unsigned long long>(data_end), file.size());
        return text;
    }
    bool stored = header_method(header) == stored_method;
    if (stored && header.packed_size != header.original_size) {
        return "it is stored, but its packed and original sizes differ";
    }
    if (header.original_size > limit) {
        return "it " + claim_beyond_limit(header.original_size, limit);
    }
    ExpandedMember expanded = expand_from_member(file, PackedDataEnd::strict);
    if (expanded.failure.code == CodecError::past_packed_end || expanded.failure.code == CodecError::claims_too_much) {
        return "its data ends before its expansion does";
    }
    if (expanded.failure.code != CodecError::none) {
        return "its data is damaged (" + expanded.failure.message + ")";
    }
    if (expanded.ran_past_packed_data || expanded.data.size() != header.original_size) {
        return "its data ends before its expansion does";
    }
    if (expanded.computed_crc != header.data_crc) {
        char text[64];
        std::snprintf(text, sizeof text, "its data CRC is %04X, its header says %04X",
                      static_cast<unsigned>(expanded.computed_crc), static_cast<unsigned>(header.data_crc));
        return text;
    }
    return std::nullopt;
}
