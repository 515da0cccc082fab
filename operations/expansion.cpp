#include "operations/expansion.h"

#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "preparation/run_files.h"

std::optional<ImageBytes> expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name,
                                                     Outcome& said)
{
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        end_fatally(said, expansion_failure_text(expanded.failure, member_name));
        return std::nullopt;
    }
    say_on_console(said, expansion_notice(expanded, member_name));
    if (!leave_file(expansion_file_name, expanded.data).ok()) {
        end_fatally(said, "Unable to write");
        return std::nullopt;
    }
    return std::move(expanded.data);
}
