#include "lzh/best_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>

#include "lzh/encoder.h"
#include "lzh/huffman_blocks.h"
#include "lzh/match_candidates.h"
#include "lzh/stream_format.h"

namespace {

// Hash chain links followed per position while the candidates are found.
constexpr unsigned candidate_chain_limit = 160;
// Shortest-path passes over the whole source, and then over each block with its own statistics
// (more passes, or splitting the blocks again after them, gain less than a tenth of a per cent
// on the firmware corpus for a third more time).
constexpr unsigned whole_source_passes = 2;
constexpr unsigned block_passes = 3;
// The most symbols a block holds: its count is 16 bits wide, and the block writer's frequencies
// are too.
constexpr std::size_t block_symbol_limit = 65535;
// Blocks are split at multiples of a run of symbols: enough runs to place the bounds well, few
// enough that trying every bound stays quick.
constexpr std::size_t runs_per_source = 512;
constexpr std::size_t shortest_run = 128;
constexpr std::size_t longest_run = 4096;
// The block writer's buffer for a block of block_symbol_limit matches: three bytes each and a
// flag byte per eight, with room for the group it keeps free.
constexpr std::size_t block_buffer_bytes = 3 * (block_symbol_limit + 1) + (block_symbol_limit + 1) / 8 + 64;
constexpr std::size_t bytes_per_progress_event = window_size;
// The candidates (at most candidate_chain_limit a position) are indexed in 32 bits.
static_assert(largest_best_source * candidate_chain_limit < (std::uint64_t{1} << 32));

// One step of a parse: a literal (length 1) or a match of length 3..256 at distance 1..8191.
struct Step {
    std::uint16_t length = 1;
    std::uint16_t distance = 0;
};

constexpr bool is_match(Step s)
{
    return s.length >= shortest_match;
}

unsigned step_symbol(Step s, std::span<const std::uint8_t> source, std::size_t at)
{
    return is_match(s) ? s.length + match_symbol_bias : source[at];
}

unsigned distance_class_of(unsigned distance)
{
    return static_cast<unsigned>(std::bit_width(distance - 1));
}

// How often each symbol and each distance class occurs in some steps.
struct SymbolCounts {
    std::array<std::uint32_t, symbol_alphabet_size> symbols{};
    std::array<std::uint32_t, distance_alphabet_size> distances{};
    std::uint32_t steps = 0;
};

void count_step(SymbolCounts& c, Step s, std::span<const std::uint8_t> source, std::size_t at)
{
    ++c.symbols[step_symbol(s, source, at)];
    if (is_match(s)) {
        ++c.distances[distance_class_of(s.distance)];
    }
    ++c.steps;
}

void add_counts(SymbolCounts& to, const SymbolCounts& from)
{
    for (std::size_t i = 0; i < to.symbols.size(); ++i) {
        to.symbols[i] += from.symbols[i];
    }
    for (std::size_t i = 0; i < to.distances.size(); ++i) {
        to.distances[i] += from.distances[i];
    }
    to.steps += from.steps;
}

SymbolCounts difference(const SymbolCounts& whole, const SymbolCounts& part)
{
    SymbolCounts d;
    for (std::size_t i = 0; i < d.symbols.size(); ++i) {
        d.symbols[i] = whole.symbols[i] - part.symbols[i];
    }
    for (std::size_t i = 0; i < d.distances.size(); ++i) {
        d.distances[i] = whole.distances[i] - part.distances[i];
    }
    d.steps = whole.steps - part.steps;
    return d;
}

SymbolCounts counts_of(std::span<const Step> steps, std::span<const std::uint8_t> source, std::size_t at)
{
    SymbolCounts c;
    for (Step s : steps) {
        count_step(c, s, source, at);
        at += s.length;
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// The bits a block takes: its header as the block writer writes it, and its symbols under the
// codes the header sends.

struct BlockSizer {
    BlockEncoder blocks;  // without a buffer or a sink: only its header is written, and counted
};

std::uint64_t bits_written(const PackedWriter& w)
{
    return std::uint64_t{w.packed_count} * 8 + w.bit_count;
}

// The exact bits of a block of at most block_symbol_limit symbols with counts c.
std::uint64_t exact_block_bits(BlockSizer& sizer, const SymbolCounts& c)
{
    BlockEncoder& e = sizer.blocks;
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        e.symbol_freq[i] = static_cast<std::uint16_t>(c.symbols[i]);
    }
    for (std::size_t i = 0; i < c.distances.size(); ++i) {
        e.distance_freq[i] = static_cast<std::uint16_t>(c.distances[i]);
    }
    e.buffer_fill = 0;
    e.writer = PackedWriter{};
    e.writer.guarded = false;
    write_block(e);
    std::uint64_t bits = bits_written(e.writer);
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        bits += std::uint64_t{c.symbols[i]} * e.symbol_len[i];
    }
    for (unsigned j = 0; j < distance_alphabet_size; ++j) {
        bits += std::uint64_t{c.distances[j]} * (e.short_len[j] + distance_extra_bits(j));
    }
    return bits;
}

// The bits of the steps counted in c; more than a block holds are reckoned as that many equal
// blocks.
std::uint64_t block_bits(BlockSizer& sizer, const SymbolCounts& c)
{
    if (c.steps <= block_symbol_limit) {
        return exact_block_bits(sizer, c);
    }
    // Each share's counts are rounded up: at most one more per symbol of the alphabet.
    constexpr std::uint32_t share_limit = block_symbol_limit - symbol_alphabet_size;
    std::uint32_t parts = (c.steps + share_limit - 1) / share_limit;
    SymbolCounts share;
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        share.symbols[i] = (c.symbols[i] + parts - 1) / parts;
        share.steps += share.symbols[i];
    }
    for (std::size_t i = 0; i < c.distances.size(); ++i) {
        share.distances[i] = (c.distances[i] + parts - 1) / parts;
    }
    return exact_block_bits(sizer, share) * parts;
}

// ---------------------------------------------------------------------------------------------
// The costs a parse is chosen by: the bits each symbol and distance class would take, from the
// statistics of a previous parse.

struct Costs {
    std::array<float, symbol_alphabet_size> symbol{};
    std::array<float, distance_alphabet_size> distance_class{};  // with the distance's extra bits
};

// -log2 of each count's share; a symbol that did not occur costs a little more than the rarest.
template <std::size_t N>
void entropy_costs(const std::array<std::uint32_t, N>& counts, std::array<float, N>& costs)
{
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) {
        total += c;
    }
    const double whole = static_cast<double>(total);
    const double unseen = total == 0 ? std::log2(static_cast<double>(N)) : std::log2(whole) + 1.0;
    for (std::size_t i = 0; i < N; ++i) {
        costs[i] = static_cast<float>(counts[i] == 0 ? unseen : std::log2(whole / counts[i]));
    }
}

Costs costs_of(const SymbolCounts& c)
{
    Costs costs;
    entropy_costs(c.symbols, costs.symbol);
    entropy_costs(c.distances, costs.distance_class);
    for (unsigned j = 0; j < distance_alphabet_size; ++j) {
        costs.distance_class[j] += static_cast<float>(distance_extra_bits(j));
    }
    return costs;
}

float distance_cost(const Costs& costs, unsigned distance)
{
    return costs.distance_class[distance_class_of(distance)];
}

// ---------------------------------------------------------------------------------------------
// Parses.

// The longest candidate at every position: the parse the first statistics come from.
std::vector<Step> longest_match_parse(const MatchCandidates& candidates, std::size_t begin, std::size_t end)
{
    std::vector<Step> steps;
    std::size_t i = begin;
    while (i < end) {
        Step s;
        std::span<const MatchCandidate> here = candidates_at(candidates, i);
        if (!here.empty() && here.back().length <= end - i) {
            s = Step{here.back().length, here.back().distance};
        }
        steps.push_back(s);
        i += s.length;
    }
    return steps;
}

// The work arrays of a shortest path, kept from one pass to the next.
struct PathWork {
    std::vector<float> cost;   // of the cheapest way to each position
    std::vector<Step> arrival;  // the last step of that way
};

// The cheapest parse of source[begin, end) under costs, matches taken among the candidates. A
// position with a candidate of the longest length takes that match or a literal: the positions
// after it have long matches too, which the path takes instead.
std::vector<Step> shortest_path_parse(const MatchCandidates& candidates, std::span<const std::uint8_t> source,
                                      std::size_t begin, std::size_t end, const Costs& costs, PathWork& work)
{
    const std::size_t n = end - begin;
    work.cost.assign(n + 1, std::numeric_limits<float>::infinity());
    work.arrival.assign(n + 1, Step{});
    float* cost = work.cost.data();
    Step* arrival = work.arrival.data();
    cost[0] = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float here = cost[k];
        const float literal = here + costs.symbol[source[begin + k]];
        if (literal < cost[k + 1]) {
            cost[k + 1] = literal;
            arrival[k + 1] = Step{};
        }
        std::span<const MatchCandidate> options = candidates_at(candidates, begin + k);
        if (options.empty()) {
            continue;
        }
        const unsigned room = static_cast<unsigned>(std::min<std::size_t>(longest_match, n - k));
        if (options.back().length == longest_match && room == longest_match) {
            const MatchCandidate m = options.back();
            float total = here + costs.symbol[m.length + match_symbol_bias] + distance_cost(costs, m.distance);
            if (total < cost[k + m.length]) {
                cost[k + m.length] = total;
                arrival[k + m.length] = Step{m.length, m.distance};
            }
            continue;
        }
        std::size_t option = 0;
        float option_cost = here + distance_cost(costs, options[0].distance);
        for (unsigned length = shortest_match; length <= room; ++length) {
            if (options[option].length < length) {
                if (++option == options.size()) {
                    break;
                }
                option_cost = here + distance_cost(costs, options[option].distance);
            }
            float total = option_cost + costs.symbol[length + match_symbol_bias];
            if (total < cost[k + length]) {
                cost[k + length] = total;
                arrival[k + length] = Step{static_cast<std::uint16_t>(length), options[option].distance};
            }
        }
    }
    std::vector<Step> steps;
    for (std::size_t k = n; k > 0;) {
        Step s = arrival[k];
        steps.push_back(s);
        k -= s.length;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

// ---------------------------------------------------------------------------------------------
// Blocks.

struct Block {
    std::size_t begin = 0;  // source offsets
    std::size_t end = 0;
    std::vector<Step> steps;
};

// The counts of each run of run_length steps (the last may be shorter), and the source offset
// each run starts at.
struct StepRuns {
    std::vector<SymbolCounts> counts;
    std::vector<std::size_t> first_step;
    std::vector<std::size_t> offset;
};

StepRuns runs_of(std::span<const Step> steps, std::span<const std::uint8_t> source, std::size_t begin,
                 std::size_t run_length)
{
    StepRuns runs;
    std::size_t at = begin;
    for (std::size_t first = 0; first < steps.size(); first += run_length) {
        std::size_t count = std::min(run_length, steps.size() - first);
        runs.first_step.push_back(first);
        runs.offset.push_back(at);
        SymbolCounts c = counts_of(steps.subspan(first, count), source, at);
        for (std::size_t k = 0; k < count; ++k) {
            at += steps[first + k].length;
        }
        runs.counts.push_back(c);
    }
    runs.first_step.push_back(steps.size());
    runs.offset.push_back(at);
    return runs;
}

SymbolCounts counts_of_runs(const StepRuns& runs, std::size_t a, std::size_t b)
{
    SymbolCounts c;
    for (std::size_t r = a; r < b; ++r) {
        add_counts(c, runs.counts[r]);
    }
    return c;
}

// The bits of runs [a, b) split into two blocks at bound m.
std::uint64_t split_bits(BlockSizer& sizer, const StepRuns& runs, const SymbolCounts& whole, std::size_t a,
                         std::size_t m)
{
    SymbolCounts left = counts_of_runs(runs, a, m);
    return block_bits(sizer, left) + block_bits(sizer, difference(whole, left));
}

// Bounds tried across a range at first; then every bound around the best of them.
constexpr std::size_t coarse_bounds = 12;

// The bound of runs [a, b) (b - a at least 2) whose split costs least, with its bits.
struct Split {
    std::size_t bound = 0;
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max();
};

Split cheapest_split(BlockSizer& sizer, const StepRuns& runs, const SymbolCounts& whole, std::size_t a,
                     std::size_t b)
{
    Split best;
    auto consider = [&](std::size_t m) {
        std::uint64_t bits = split_bits(sizer, runs, whole, a, m);
        if (bits < best.bits) {
            best = Split{m, bits};
        }
    };
    const std::size_t step = std::max<std::size_t>(1, (b - a) / coarse_bounds);
    for (std::size_t m = a + step; m < b; m += step) {
        consider(m);
    }
    if (step > 1) {
        const std::size_t centre = best.bound;
        const std::size_t low = std::max(a + 1, centre - step + 1);
        const std::size_t high = std::min(b - 1, centre + step - 1);
        for (std::size_t m = low; m <= high; ++m) {
            if (m != centre) {
                consider(m);
            }
        }
    }
    return best;
}

// Splits runs [a, b) into blocks where that saves bits, each split at the bound of least cost,
// and appends the bounds of the blocks (the index of each block's first run) to bounds. A range
// of more symbols than a block holds is always split.
void split_runs(BlockSizer& sizer, const StepRuns& runs, std::size_t a, std::size_t b,
                std::vector<std::size_t>& bounds)
{
    struct Range {
        std::size_t a;
        std::size_t b;
    };
    std::vector<Range> pending{Range{a, b}};
    while (!pending.empty()) {
        Range r = pending.back();
        pending.pop_back();
        if (r.b - r.a < 2) {
            bounds.push_back(r.a);
            continue;
        }
        SymbolCounts whole = counts_of_runs(runs, r.a, r.b);
        Split split = cheapest_split(sizer, runs, whole, r.a, r.b);
        if (whole.steps <= block_symbol_limit && split.bits >= block_bits(sizer, whole)) {
            bounds.push_back(r.a);
            continue;
        }
        pending.push_back(Range{split.bound, r.b});
        pending.push_back(Range{r.a, split.bound});
    }
}

// The blocks of a parse of the whole source.
std::vector<Block> split_into_blocks(BlockSizer& sizer, std::span<const Step> steps,
                                     std::span<const std::uint8_t> source)
{
    std::size_t run_length = std::clamp(steps.size() / runs_per_source, shortest_run, longest_run);
    StepRuns runs = runs_of(steps, source, 0, run_length);
    std::vector<std::size_t> bounds;
    split_runs(sizer, runs, 0, runs.counts.size(), bounds);
    std::sort(bounds.begin(), bounds.end());
    std::vector<Block> blocks;
    for (std::size_t k = 0; k < bounds.size(); ++k) {
        std::size_t last = k + 1 < bounds.size() ? bounds[k + 1] : runs.counts.size();
        Block block;
        block.begin = runs.offset[bounds[k]];
        block.end = runs.offset[last];
        auto first = static_cast<std::ptrdiff_t>(runs.first_step[bounds[k]]);
        auto past = static_cast<std::ptrdiff_t>(runs.first_step[last]);
        block.steps.assign(steps.begin() + first, steps.begin() + past);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Parses the block again with costs from its own statistics, pass after pass, and keeps the
// parse of fewest bits (that holds no more symbols than a block may).
void improve_block(BlockSizer& sizer, const MatchCandidates& candidates, std::span<const std::uint8_t> source,
                   Block& block, PathWork& work)
{
    SymbolCounts counts = counts_of(block.steps, source, block.begin);
    std::uint64_t best = block_bits(sizer, counts);
    for (unsigned pass = 0; pass < block_passes; ++pass) {
        std::vector<Step> steps =
            shortest_path_parse(candidates, source, block.begin, block.end, costs_of(counts), work);
        counts = counts_of(steps, source, block.begin);
        if (counts.steps > block_symbol_limit) {
            break;
        }
        std::uint64_t bits = block_bits(sizer, counts);
        if (bits >= best) {
            break;
        }
        best = bits;
        block.steps = std::move(steps);
    }
}

// The parse of the whole source, with the statistics of the whole source.
std::vector<Step> whole_source_parse(BlockSizer& sizer, const MatchCandidates& candidates,
                                     std::span<const std::uint8_t> source, PathWork& work)
{
    std::vector<Step> best = longest_match_parse(candidates, 0, source.size());
    SymbolCounts counts = counts_of(best, source, 0);
    std::uint64_t best_bits = block_bits(sizer, counts);
    for (unsigned pass = 0; pass < whole_source_passes; ++pass) {
        std::vector<Step> steps = shortest_path_parse(candidates, source, 0, source.size(), costs_of(counts), work);
        counts = counts_of(steps, source, 0);
        std::uint64_t bits = block_bits(sizer, counts);
        if (bits >= best_bits) {
            break;
        }
        best_bits = bits;
        best = std::move(steps);
    }
    return best;
}

// The blocks of the best parse found: the parse of the whole source split where new codes pay,
// and each block parsed again under its own codes.
std::vector<Block> best_blocks(std::span<const std::uint8_t> source, const MatchCandidates& candidates)
{
    auto sizer = std::make_unique<BlockSizer>();
    PathWork work;
    std::vector<Block> blocks = split_into_blocks(*sizer, whole_source_parse(*sizer, candidates, source, work), source);
    for (Block& block : blocks) {
        improve_block(*sizer, candidates, source, block, work);
    }
    return blocks;
}

// ---------------------------------------------------------------------------------------------
// The stream.

std::vector<std::uint8_t> write_blocks(const std::vector<Block>& blocks, std::span<const std::uint8_t> source,
                                       const CompressProgress& progress)
{
    std::vector<std::uint8_t> packed;
    ByteSink sink = [&packed](std::span<const std::uint8_t> bytes) {
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    auto e = std::make_unique<BlockEncoder>();
    e->symbol_buffer = std::make_unique<std::uint8_t[]>(block_buffer_bytes);
    e->buffer_size = block_buffer_bytes;
    e->progress = progress ? &progress : nullptr;
    start_blocks(*e);
    e->writer.guarded = false;
    e->writer.sink = &sink;
    std::size_t reported = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::size_t at = blocks[b].begin;
        for (Step s : blocks[b].steps) {
            buffer_symbol(*e, step_symbol(s, source, at), is_match(s) ? s.distance - 1u : 0u);
            at += s.length;
        }
        for (; progress && reported + bytes_per_progress_event <= at; reported += bytes_per_progress_event) {
            progress(CompressEvent::window_refill);
        }
        if (b + 1 < blocks.size()) {
            write_block(*e);
            e->buffer_fill = 0;
            e->flag_mask = 0;
        }
    }
    finish_blocks(*e);
    return packed;
}

std::vector<std::uint8_t> exact_stream(std::span<const std::uint8_t> source, bool& out_of_memory)
{
    std::vector<std::uint8_t> packed;
    ByteSink sink = [&packed](std::span<const std::uint8_t> bytes) {
        packed.insert(packed.end(), bytes.begin(), bytes.end());
        return true;
    };
    auto encoder = std::make_unique<Encoder>();
    EncodedStream encoded = encode_sequentially(*encoder, span_source(source), sink, {}, Guard::off);
    out_of_memory = encoded.out_of_memory;
    return packed;
}

}  // namespace

BestStream encode_best(std::span<const std::uint8_t> source, const CompressProgress& progress)
{
    BestStream result;
    try {
        result.packed = exact_stream(source, result.out_of_memory);
        if (result.out_of_memory) {
            result.packed.clear();
            return result;
        }
        if (source.empty() || source.size() > largest_best_source) {
            return result;
        }
        MatchCandidates candidates = find_match_candidates(source, candidate_chain_limit);
        std::vector<std::uint8_t> best = write_blocks(best_blocks(source, candidates), source, progress);
        if (best.size() < result.packed.size()) {
            result.packed = std::move(best);
        }
    } catch (const std::bad_alloc&) {
        result.packed.clear();
        result.out_of_memory = true;
    }
    return result;
}
