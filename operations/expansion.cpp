#include "operations/expansion.h"

#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "platform/console.h"
#include "preparation/member_making.h"
#include "preparation/run_files.h"

Expansion expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name)
{
    Expansion expansion;
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        expansion.fatal = expansion_failure_text(expanded.failure, member_name);
        return expansion;
    }
    console_write(expansion_notice(expanded, member_name));
    if (leave_file(expansion_file_name, expanded.data)) {
        expansion.fatal = "Unable to write";
        return expansion;
    }
    expansion.data = std::move(expanded.data);
    return expansion;
}
