// The matches a cost-chosen parse may take: for every position of the source, each match length
// that a nearer match cannot reach, with the nearest distance that gives it. Found once per
// stream by hash chains over the whole source; the parse is then chosen among them any number
// of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The farthest distance a match is given (the window less one byte, which every -lh5- decoder
// holds).
inline constexpr unsigned farthest_candidate_distance = 8191;
// The longest match the format codes.
inline constexpr unsigned longest_match = 256;

struct MatchCandidate {
    std::uint16_t length = 0;    // 3..256
    std::uint16_t distance = 0;  // 1..farthest_candidate_distance
};

// The candidates of position i are entries[first[i] .. first[i + 1]), by growing length and
// growing distance: a match of length L can be had at the distance of the first candidate whose
// length is L or more.
struct MatchCandidates {
    std::vector<std::uint32_t> first;  // source size + 1 entries
    std::vector<MatchCandidate> entries;
};

// Finds the candidates of every position of source, following each hash chain no further than
// chain_limit links (each link gives one candidate at most; the entries are indexed in 32 bits,
// so source.size() * chain_limit must stay below 2^32).
MatchCandidates find_match_candidates(std::span<const std::uint8_t> source, unsigned chain_limit);

// The candidates of position i.
std::span<const MatchCandidate> candidates_at(const MatchCandidates& c, std::size_t i);
