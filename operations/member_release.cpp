/*
 * Takes a member out by compacting the area; a release by position first reads the entry there to
 * learn the member's span.
 */
#include "operations/member_release.h"

#include "image/compaction.h"

void release_member(ImageEdit& edit, const ChainStep& member)
{
    compact_members(edit.image, member.position, member.span, edit.layout.area_end);
}

bool release_member_at(ImageEdit& edit, std::uint32_t position)
{
    ChainStep step = walk_members(edit.image, position);
    if (step.entry != ChainEntry::member) {
        return false;
    }
    release_member(edit, step);
    return true;
}
