// The three lines after the listing: the compressed area's space, what the listed members use,
// and what is left.
#pragma once

#include "image/layout.h"
#include "platform/outcome.h"
#include "reports/listing.h"

void say_space_summary(Outcome& said, const ImageLayout& layout, const ListingTotals& totals);
