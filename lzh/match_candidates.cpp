#include "lzh/match_candidates.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lzh/stream_format.h"

namespace {

constexpr unsigned hash_bits = 15;
constexpr std::uint32_t hash_multiplier = 2654435761u;
constexpr std::int32_t no_position = -1;

unsigned hash_of(const std::uint8_t* at)
{
    std::uint32_t key = static_cast<std::uint32_t>(at[0]) << 16 | static_cast<std::uint32_t>(at[1]) << 8 | at[2];
    return (key * hash_multiplier) >> (32 - hash_bits);
}

std::uint64_t load_word(const std::uint8_t* at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The bytes a and b have in common from their start, limit at most.
unsigned common_length(const std::uint8_t* a, const std::uint8_t* b, unsigned limit)
{
    unsigned n = 0;
    while (n + sizeof(std::uint64_t) <= limit) {
        std::uint64_t difference = load_word(a + n) ^ load_word(b + n);
        if (difference != 0) {
            // Either byte order: the first differing byte is the lowest in memory.
            unsigned zero_bits = std::endian::native == std::endian::little
                                     ? static_cast<unsigned>(std::countr_zero(difference))
                                     : static_cast<unsigned>(std::countl_zero(difference));
            return n + zero_bits / 8;
        }
        n += sizeof(std::uint64_t);
    }
    while (n < limit && a[n] == b[n]) {
        ++n;
    }
    return n;
}

}  // namespace

MatchCandidates find_match_candidates(std::span<const std::uint8_t> source, unsigned chain_limit)
{
    MatchCandidates c;
    const std::size_t n = source.size();
    c.first.resize(n + 1, 0);
    c.entries.reserve(n / 2);
    std::vector<std::int32_t> head(std::size_t{1} << hash_bits, no_position);
    std::vector<std::int32_t> previous(n, no_position);
    const std::uint8_t* bytes = source.data();
    for (std::size_t i = 0; i < n; ++i) {
        c.first[i] = static_cast<std::uint32_t>(c.entries.size());
        if (n - i < shortest_match) {
            continue;
        }
        const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(longest_match, n - i));
        const unsigned slot = hash_of(bytes + i);
        unsigned best = shortest_match - 1;
        unsigned links = 0;
        for (std::int32_t j = head[slot]; j != no_position && links < chain_limit;
             j = previous[static_cast<std::size_t>(j)], ++links) {
            std::size_t distance = i - static_cast<std::size_t>(j);
            if (distance > farthest_candidate_distance) {
                break;
            }
            const std::uint8_t* earlier = bytes + j;
            if (earlier[best] != bytes[i + best]) {
                continue;
            }
            unsigned length = common_length(earlier, bytes + i, limit);
            if (length > best) {
                best = length;
                c.entries.push_back(
                    MatchCandidate{static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
                if (length == limit) {
                    break;
                }
            }
        }
        previous[i] = head[slot];
        head[slot] = static_cast<std::int32_t>(i);
    }
    c.first[n] = static_cast<std::uint32_t>(c.entries.size());
    return c;
}

std::span<const MatchCandidate> candidates_at(const MatchCandidates& c, std::size_t i)
{
    return std::span<const MatchCandidate>(c.entries).subspan(c.first[i], c.first[i + 1] - c.first[i]);
}
