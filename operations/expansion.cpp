#include "operations/expansion.h"

#include <algorithm>

#include "lzh/codec.h"
#include "lzh/expansion_text.h"

namespace {

// The header of member, when it has a sound one.
std::optional<MemberHeader> sound_header(std::span<const std::uint8_t> member)
{
    HeaderRead read = read_member_header(span_source(member));
    if (read.status != HeaderStatus::member) {
        return std::nullopt;
    }
    return read.header;
}

}  // namespace

Reason expansion_failure_reason(ExpansionEnd end)
{
    return end == ExpansionEnd::beyond_limit ? Reason::too_large : Reason::damaged_member;
}

MemberExpansion expand_whole_member(std::span<const std::uint8_t> member, std::string_view member_name,
                                    std::uint64_t limit, Outcome& said)
{
    MemberExpansion expansion;
    std::optional<MemberHeader> header = sound_header(member);
    if (header && method_is_known(*header) && header->original_size > limit) {
        end_fatally(said, expansion_refused_text(member_name, header->original_size, limit));
        expansion.end = ExpansionEnd::beyond_limit;
        return expansion;
    }
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        end_fatally(said, expansion_failure_text(expanded.failure, member_name));
        return expansion;
    }
    say_on_console(said, expansion_notice(expanded, member_name));
    expansion.end = ExpansionEnd::expanded;
    expansion.data = std::move(expanded.data);
    return expansion;
}

std::optional<ImageBytes> expand_member_start(std::span<const std::uint8_t> member, std::string_view member_name,
                                              std::size_t count, Outcome& said)
{
    std::optional<MemberHeader> header = sound_header(member);
    if (!header || !method_is_known(*header) || header->original_size <= count) {
        MemberExpansion whole = expand_whole_member(member, member_name, count, said);
        if (whole.end != ExpansionEnd::expanded) {
            return std::nullopt;
        }
        return std::move(whole.data);
    }
    ImageBytes start;
    start.reserve(count);
    ByteSink sink = [&start, count](std::span<const std::uint8_t> chunk) {
        start.insert(start.end(), chunk.begin(), chunk.begin() + std::min(chunk.size(), count - start.size()));
        return start.size() < count;
    };
    ByteSource source = span_source(member);
    read_member_header(source);
    ExpandedData data = expand_member_data(*header, source, sink, PackedDataEnd::strict);
    if (data.failure.code != CodecError::none && start.size() < count) {
        end_fatally(said, expansion_failure_text(data.failure, member_name));
        return std::nullopt;
    }
    return start;
}
