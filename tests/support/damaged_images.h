// The damaged-image corpus: a small image with four members, damaged at seeded random positions
// (member headers, the marker record, and anywhere), the same sequence for every suite that
// walks it.
#pragma once

#include <random>

#include "support/fixtures.h"

Bytes undamaged_corpus_image();
// Changes 1 to 24 bytes of image.
void damage_corpus_image(Bytes& image, std::mt19937& random);
inline constexpr unsigned damaged_corpus_seed = 20261218u;
