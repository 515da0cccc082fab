// The three lines after the listing: the compressed area's space, what the listed members use,
// and what is left.
#pragma once

#include "image/layout.h"
#include "reports/listing.h"

void print_space_summary(const ImageLayout& layout, const ListingTotals& totals);
