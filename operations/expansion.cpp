/*
 * Expands a member in memory through one strict helper that both public functions share. A failure
 * is recorded in said as a fatal end and comes back as an empty result, so a caller needs only to
 * pass both on.
 */
#include "operations/expansion.h"

#include "lzh/codec.h"
#include "lzh/expansion_text.h"
#include "preparation/run_files.h"

namespace {

// The member expanded strictly; nothing when it cannot be (said ends fatally).
std::optional<ExpandedMember> strict_expansion(std::span<const std::uint8_t> member, std::string_view member_name,
                                               Outcome& said)
{
    ExpandedMember expanded = expand_from_member(member, PackedDataEnd::strict);
    if (expanded.failure.code != CodecError::none) {
        end_fatally(said, expansion_failure_text(expanded.failure, member_name));
        return std::nullopt;
    }
    return expanded;
}

}  // namespace

std::optional<ImageBytes> expand_quietly(std::span<const std::uint8_t> member, std::string_view member_name,
                                         Outcome& said)
{
    std::optional<ExpandedMember> expanded = strict_expansion(member, member_name, said);
    if (!expanded) {
        return std::nullopt;
    }
    return std::move(expanded->data);
}

std::optional<ImageBytes> expand_into_expansion_file(std::span<const std::uint8_t> member, std::string_view member_name,
                                                     Outcome& said)
{
    std::optional<ExpandedMember> found = strict_expansion(member, member_name, said);
    if (!found) {
        return std::nullopt;
    }
    ExpandedMember& expanded = *found;
    // Said before the write, so the notice stands even when the file cannot be written.
    say_on_console(said, expansion_notice(expanded, member_name));
    // The file must be written before the return below moves the data out of expanded. A failed
    // write also withholds the expansion, though it succeeded in memory.
    if (!leave_file(expansion_file_name, expanded.data).ok()) {
        end_fatally(said, "Unable to write");
        return std::nullopt;
    }
    return std::move(expanded.data);
}
