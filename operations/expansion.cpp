#include "operations/expansion.h"

#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "platform/console.h"
#include "preparation/member_making.h"
#include "preparation/run_files.h"

namespace {

// The expanded bytes, or the text the run ends with when the expansion failed.
Expansion expansion_of(ExpandedMember& expanded, std::string_view member_name)
{
    Expansion expansion;
    if (expanded.failure.code != CodecError::none) {
        expansion.fatal = expansion_failure_text(expanded.failure, member_name);
    } else {
        expansion.data = std::move(expanded.data);
    }
    return expansion;
}

}  // namespace

Expansion expand_quietly(std::span<const std::uint8_t> member, std::string_view member_name)
{
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    return expansion_of(expanded, member_name);
}

Expansion expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name)
{
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        return expansion_of(expanded, member_name);
    }
    console_write(expansion_notice(expanded, member_name));
    if (leave_file(expansion_file_name, expanded.data)) {
        Expansion unwritten;
        unwritten.fatal = "Unable to write";
        return unwritten;
    }
    return expansion_of(expanded, member_name);
}
