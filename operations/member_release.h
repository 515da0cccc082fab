// Releasing one member without a question: the release of a member already chosen, shared by
// the DOS front's release and by the build of an image from a folder.
#pragma once

#include <cstdint>

#include "image/chain.h"
#include "operations/image_edit.h"

// Removes the member from the chain; the members behind it move down.
void release_member(ImageEdit& edit, const ChainStep& member);

// Removes the member that starts at position; false (and nothing changed) when no member
// starts there.
bool release_member_at(ImageEdit& edit, std::uint32_t position);
