// Generated inputs of the kinds an image holds, for the codec's tests, fuzz targets and
// benchmarks: each class gives size bytes drawn from the caller's random engine, so that one
// seed always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace codec_inputs {

using Bytes = std::vector<std::uint8_t>;

// Uniform random bytes.
Bytes random_bytes(std::mt19937& rng, std::size_t size);
// Words of a ROM's messages and tables.
Bytes text(std::mt19937& rng, std::size_t size);
// Machine code: instruction templates of skewed frequency, operands from a small pool.
Bytes code(std::mt19937& rng, std::size_t size);
// Rows of an 8-bit picture: flat spans, gradients and single-bit dithering.
Bytes bitmap(std::mt19937& rng, std::size_t size);
// All 0xFF or all 0x00.
Bytes fill(std::mt19937& rng, std::size_t size);
// A random piece of one period repeated with sparse changes: periods at and around the window
// (8192) put the best match at or next to the string just removed, and full-length matches
// replace leaves.
Bytes periodic(std::mt19937& rng, std::size_t size);
// Long runs of one byte broken by short random stretches, and pieces copied from far back.
Bytes runs_and_copies(std::mt19937& rng, std::size_t size);

using Maker = Bytes (*)(std::mt19937&, std::size_t);
struct InputClass {
    const char* name;
    Maker make;
};
inline constexpr InputClass input_classes[] = {
    {"random", random_bytes}, {"text", text},         {"code", code},
    {"bitmap", bitmap},       {"fill", fill},         {"periodic", periodic},
    {"runs and copies", runs_and_copies}};

// A mixture of the classes in pieces, as an image holds them.
Bytes mixture(std::mt19937& rng, std::size_t size);

}  // namespace codec_inputs
