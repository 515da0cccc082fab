// The threaded encoder (lzh/parallel_encoder.h, where its invariants are written): the input
// buffer with its CRC marks, the workers and their checkpoints, the rounds, and the replay of the
// chain of handovers into the block encoder.
#include "lzh/parallel_encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "lzh/crc16.h"
#include "lzh/encoder.h"
#include "platform/threads.h"

namespace {

using namespace trie_layout;
using namespace parallel_layout;

// A fresh worker starts this far before its segment, so that its window is whole there.
constexpr std::uint64_t warm_up_length = 2 * window;
constexpr unsigned checkpoint_count = 8;
constexpr std::uint64_t checkpoint_spacing = window;
// A worker leaves all its digests before it looks at the next worker's, so no two wait on each
// other.
static_assert(checkpoint_count * checkpoint_spacing < segment_length);
static_assert(warm_up_length > window);
static_assert(segment_length % window == 0);

constexpr std::size_t input_capacity = worker_count * segment_length + 4 * window;
// Room for a worker's symbols, made on the calling thread so that no worker allocates: as many as
// a worker can parse before its round ends (one that never hands over, from the round's start).
// Only the pages written are resident.
constexpr std::size_t symbols_reserved = worker_count * segment_length + 2 * window;

std::uint64_t window_start(std::uint64_t position)
{
    return position - position % window;
}

// The stream offset up to which a single thread has read when position is current (the first
// window, then a refill at each multiple of the window size), before the end is taken into account.
std::uint64_t read_end_at(std::uint64_t position)
{
    return window_start(position) + first_fill_size;
}

struct Checkpoint {
    std::uint64_t head = 0;  // the first symbol at or past the checkpoint's offset
    TrieDigest digest{};
    std::size_t codes = 0;  // the worker's symbols before head
    std::size_t distances = 0;
};

struct alignas(64) Worker {
    Dictionary* dictionary = nullptr;
    std::uint64_t segment_start = 0;  // a fresh worker's symbols are kept from here on
    SegmentSymbols symbols;
    std::array<Checkpoint, checkpoint_count> checkpoints{};

    // Shared with the worker before it while the round runs.
    std::mutex mutex;
    std::condition_variable changed;
    unsigned published = 0;  // checkpoints filled in
    bool done = false;       // no more will be

    // The outcome, read once the round's threads are joined.
    unsigned handed_to = 0;  // the worker that goes on (0: none, the parse ended here)
    unsigned handed_at = 0;  // at that worker's checkpoint
    std::size_t codes_kept = 0;
    std::size_t distances_kept = 0;
    std::uint64_t final_head = 0;
};

struct Round {
    SegmentInput input;
    bool stream_start = false;  // worker 0 starts the stream, else it goes on from the true state
    std::uint64_t end = 0;      // every worker stops at its first symbol at or past this offset
    unsigned workers = 0;
    std::array<Worker, worker_count> worker;
};

struct CrcMark {
    std::uint64_t offset = 0;
    std::uint16_t crc = 0;
};

}  // namespace

struct ParallelWork {
    std::unique_ptr<std::uint8_t[]> input;
    std::size_t input_length = 0;
    std::uint64_t input_base = 0;  // the stream offset of input[0]
    std::uint64_t read_total = 0;  // bytes taken from the source
    bool source_ended = false;
    std::uint16_t crc = 0;
    std::deque<CrcMark> crc_marks;  // the CRC at each offset a single thread's reads end at

    std::array<Dictionary, worker_count - 1> dictionaries;  // with the encoder's own one
    std::array<Round, 2> rounds;  // one parses while the other's symbols are written
    std::array<std::thread, worker_count> threads;
    std::atomic<bool> cancel{false};
};

void ParallelWorkDeleter::operator()(ParallelWork* work) const
{
    delete work;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The input buffer.

std::uint64_t next_crc_mark(std::uint64_t offset)
{
    if (offset < first_fill_size) {
        return first_fill_size;
    }
    return first_fill_size + (offset - first_fill_size) / window * window + window;
}

// Reads from the source until the buffer reaches stream offset target or the source ends,
// noting the CRC at every offset where a single thread's reads would end.
void read_input_to(ParallelWork& work, const ByteSource& source, std::uint64_t target)
{
    while (!work.source_ended && work.input_base + work.input_length < target) {
        std::uint64_t mark = next_crc_mark(work.read_total);
        std::size_t room = input_capacity - work.input_length;
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({target - (work.input_base + work.input_length), room, mark - work.read_total}));
        if (want == 0) {
            return;  // never: a round's bytes fit in the buffer
        }
        std::uint8_t* to = work.input.get() + work.input_length;
        std::size_t got = std::min(source(std::span<std::uint8_t>(to, want)), want);
        work.crc = update_crc16(work.crc, to, got);
        work.input_length += got;
        work.read_total += got;
        if (work.read_total == mark) {
            work.crc_marks.push_back(CrcMark{mark, work.crc});
        }
        if (got < want) {
            work.source_ended = true;
            work.crc_marks.push_back(CrcMark{work.read_total, work.crc});
        }
    }
}

// Drops the bytes before stream offset from.
void keep_input_from(ParallelWork& work, std::uint64_t from)
{
    std::uint64_t drop = std::min<std::uint64_t>(from - std::min(from, work.input_base), work.input_length);
    auto kept = static_cast<std::size_t>(work.input_length - drop);
    std::memmove(work.input.get(), work.input.get() + drop, kept);
    work.input_length -= static_cast<std::size_t>(drop);
    work.input_base += drop;
}

// What a single thread would have read when position is current.
std::uint64_t bytes_read_at(const ParallelWork& work, std::uint64_t position)
{
    std::uint64_t end = read_end_at(position);
    return work.source_ended ? std::min(end, work.read_total) : end;
}

std::uint16_t crc_at(ParallelWork& work, std::uint64_t offset)
{
    while (work.crc_marks.size() > 1 && work.crc_marks.front().offset < offset) {
        work.crc_marks.pop_front();
    }
    return work.crc_marks.empty() ? work.crc : work.crc_marks.front().crc;
}

// ---------------------------------------------------------------------------------------------
// The workers.

void publish_checkpoint(Worker& w, unsigned index, const Checkpoint& checkpoint)
{
    std::lock_guard<std::mutex> lock(w.mutex);
    w.checkpoints[index] = checkpoint;
    w.published = index + 1;
    w.changed.notify_all();
}

void finish_worker(Worker& w)
{
    std::lock_guard<std::mutex> lock(w.mutex);
    w.done = true;
    w.changed.notify_all();
}

// Waits for checkpoint index of w; false when w ended without it.
bool wait_for_checkpoint(Worker& w, unsigned index, Checkpoint& checkpoint)
{
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait(lock, [&w, index] { return w.published > index || w.done; });
    if (w.published <= index) {
        return false;
    }
    checkpoint = w.checkpoints[index];
    return true;
}

// Where a worker stands in its round: its own checkpoints left, and the next worker's checkpoint
// it compares with.
struct WorkerCourse {
    bool recording = false;
    unsigned own_checkpoint = checkpoint_count;
    unsigned partner = 0;
    unsigned partner_checkpoint = 0;
};

std::uint64_t checkpoint_offset(const Worker& w, unsigned index)
{
    return w.segment_start + index * checkpoint_spacing;
}

// True when the worker hands over at head: a later worker's state at its first symbol at or past
// one of its checkpoints is this one's at the same symbol.
bool hand_over(Round& round, Worker& w, WorkerCourse& course, const Dictionary& d)
{
    std::uint64_t head = d.position;
    std::optional<TrieDigest> digest;
    while (course.partner < round.workers) {
        Worker& partner = round.worker[course.partner];
        if (course.partner_checkpoint == checkpoint_count) {
            ++course.partner;
            course.partner_checkpoint = 0;
            continue;
        }
        if (head < checkpoint_offset(partner, course.partner_checkpoint)) {
            return false;
        }
        unsigned index = course.partner_checkpoint++;
        Checkpoint theirs;
        if (!wait_for_checkpoint(partner, index, theirs) || theirs.head != head) {
            continue;
        }
        if (!digest) {
            digest = trie_digest(d);
        }
        if (theirs.digest == *digest) {
            w.handed_to = course.partner;
            w.handed_at = index;
            w.codes_kept = w.symbols.codes.size();
            w.distances_kept = w.symbols.distances.size();
            return true;
        }
    }
    return false;
}

std::uint64_t next_event(const Round& round, const Worker& w, const WorkerCourse& course)
{
    std::uint64_t next = round.end;
    if (!course.recording) {
        next = std::min(next, w.segment_start);
    }
    if (course.own_checkpoint < checkpoint_count) {
        next = std::min(next, checkpoint_offset(w, course.own_checkpoint));
    }
    if (course.partner < round.workers) {
        next = std::min(next, checkpoint_offset(round.worker[course.partner], course.partner_checkpoint));
    }
    return next;
}

// What a worker does at the first symbol past each point of interest; end_segment stops it.
// A worker thread's view of its round.
struct WorkerRun {
    Round& round;
    Worker& w;
    WorkerCourse course;
    const std::atomic<bool>& cancel;
};

std::uint64_t at_event(WorkerRun& run, const Dictionary& d)
{
    Round& round = run.round;
    Worker& w = run.w;
    WorkerCourse& course = run.course;
    std::uint64_t head = d.position;
    if (run.cancel.load(std::memory_order_relaxed) || head >= round.end) {
        return end_segment;
    }
    if (!course.recording && head >= w.segment_start) {
        clear_symbols(w.symbols);
        course.recording = true;
    }
    while (course.own_checkpoint < checkpoint_count && head >= checkpoint_offset(w, course.own_checkpoint)) {
        publish_checkpoint(w, course.own_checkpoint++,
                           Checkpoint{head, trie_digest(d), w.symbols.codes.size(), w.symbols.distances.size()});
    }
    if (hand_over(round, w, course, d)) {
        return end_segment;
    }
    return next_event(round, w, course);
}

void run_worker(Round& round, unsigned index, const std::atomic<bool>& cancel)
{
    Worker& w = round.worker[index];
    Dictionary& d = *w.dictionary;
    WorkerRun run{round, w, WorkerCourse{}, cancel};
    WorkerCourse& course = run.course;
    course.partner = index + 1;
    if (index > 0) {
        start_segment(d, round.input, w.segment_start - warm_up_length);
        course.own_checkpoint = 0;
    } else {
        if (round.stream_start) {
            start_segment(d, round.input, 0);
        }
        w.segment_start = d.position;
        course.recording = true;
    }
    clear_symbols(w.symbols);
    // One pointer: held in the function object itself, so the worker allocates nothing.
    WorkerRun* context = &run;
    SegmentEvent event = [context](const Dictionary& at) { return at_event(*context, at); };
    run_segment(d, round.input, w.symbols, next_event(round, w, course), event);
    w.final_head = d.position;
    finish_worker(w);
}

// ---------------------------------------------------------------------------------------------
// Rounds.

std::uint64_t round_up_to_window(std::uint64_t offset)
{
    return window_start(offset + window - 1);
}

void plan_round(ParallelWork& work, Round& round, std::uint64_t start_head)
{
    std::uint64_t first_segment = round_up_to_window(start_head + segment_length);
    round.workers = 1;
    for (unsigned i = 1; i < worker_count; ++i) {
        std::uint64_t start = first_segment + (i - 1) * segment_length;
        if (work.source_ended && start >= work.read_total) {
            break;
        }
        round.worker[i].segment_start = start;
        round.workers = i + 1;
    }
    round.end = first_segment + (round.workers - 1) * segment_length;
}

// Plans the round from start_head, where `dictionary` holds the true state (or the stream starts),
// and reads what it needs.
void prepare_round(ParallelWork& work, Round& round, const ByteSource& source, std::uint64_t start_head,
                   std::array<Dictionary*, worker_count> dictionaries, bool stream_start)
{
    round.stream_start = stream_start;
    plan_round(work, round, start_head);
    keep_input_from(work, stream_start ? 0 : read_end_at(start_head));
    read_input_to(work, source, round.end + read_reach);
    if (work.source_ended) {
        plan_round(work, round, start_head);
    }
    round.input = SegmentInput{std::span<const std::uint8_t>(work.input.get(), work.input_length), work.input_base};
    for (unsigned i = 0; i < worker_count; ++i) {
        Worker& w = round.worker[i];
        w.dictionary = dictionaries[i];
        w.published = 0;
        w.done = false;
        w.handed_to = 0;
        w.handed_at = 0;
        w.final_head = 0;
    }
}

void launch_round(ParallelWork& work, Round& round)
{
    work.cancel.store(false);
    for (unsigned i = 0; i < round.workers; ++i) {
        try {
            work.threads[i] = std::thread(run_worker, std::ref(round), i, std::cref(work.cancel));
        } catch (const std::system_error&) {
            // No more threads: the workers left are taken as ended without a digest, and the ones
            // before them parse on through their segments.
            for (unsigned k = i; k < round.workers; ++k) {
                finish_worker(round.worker[k]);
            }
            if (i == 0) {
                run_worker(round, 0, work.cancel);
            }
            return;
        }
    }
}

void join_round(ParallelWork& work)
{
    for (std::thread& t : work.threads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

// Stops and joins a round's threads however the calling thread leaves (a sink or progress
// callback that throws while they run included): a thread left running would end the program.
struct RoundThreadsJoiner {
    ParallelWork& work;
    ~RoundThreadsJoiner()
    {
        work.cancel.store(true);
        join_round(work);
    }
};

struct Piece {
    unsigned worker = 0;
    std::size_t code_from = 0;
    std::size_t code_to = 0;
    std::size_t distance_from = 0;
};

struct Chain {
    std::array<Piece, worker_count> pieces;
    unsigned piece_count = 0;
    unsigned last = 0;  // the worker that holds the true state at the round's end
};

Chain follow_handovers(const Round& round)
{
    Chain chain;
    unsigned at = 0;
    std::size_t code_from = 0;
    std::size_t distance_from = 0;
    for (;;) {
        const Worker& w = round.worker[at];
        Piece& piece = chain.pieces[chain.piece_count++];
        piece = Piece{at, code_from, w.symbols.codes.size(), distance_from};
        if (w.handed_to == 0) {
            chain.last = at;
            return chain;
        }
        piece.code_to = w.codes_kept;
        const Checkpoint& resumed = round.worker[w.handed_to].checkpoints[w.handed_at];
        code_from = resumed.codes;
        distance_from = resumed.distances;
        at = w.handed_to;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing the symbols.

struct Replay {
    std::uint64_t head = 0;                // the next symbol's first position
    std::uint64_t next_refill = window;    // the next position whose arrival refills the window
};

void report_refills(Encoder& e, Replay& replay, std::uint64_t up_to)
{
    while (replay.next_refill <= up_to) {
        if (e.progress != nullptr && *e.progress) {
            (*e.progress)(CompressEvent::window_refill);
        }
        replay.next_refill += window;
    }
}

// Hands the chain's symbols to the block encoder; false once the stream stops paying.
bool write_chain(ParallelWork& work, Encoder& e, Replay& replay, const Round& round, const Chain& chain)
{
    for (unsigned p = 0; p < chain.piece_count; ++p) {
        const Piece& piece = chain.pieces[p];
        const SegmentSymbols& s = round.worker[piece.worker].symbols;
        std::size_t distance = piece.distance_from;
        for (std::size_t i = piece.code_from; i < piece.code_to; ++i) {
            report_refills(e, replay, replay.head + 1);
            e.blocks.writer.source_count = static_cast<std::uint32_t>(bytes_read_at(work, replay.head + 1));
            unsigned code = s.codes[i];
            if ((s.match_flags[i / 64] >> (i % 64) & 1) != 0) {
                buffer_symbol(e.blocks, code + literal_count, s.distances[distance++]);
                replay.head += code + literal_count - match_symbol_bias;
            } else {
                buffer_symbol(e.blocks, code, 0);
                ++replay.head;
            }
            if (e.blocks.writer.unpackable) {
                return false;
            }
        }
    }
    return true;
}

bool prepare_parallel_work(Encoder& e)
{
    if (e.parallel == nullptr) {
        e.parallel.reset(new (std::nothrow) ParallelWork());
        if (e.parallel == nullptr) {
            return false;
        }
    }
    ParallelWork& work = *e.parallel;
    if (work.input == nullptr) {
        work.input.reset(new (std::nothrow) std::uint8_t[input_capacity]);
    }
    work.input_length = 0;
    work.input_base = 0;
    work.read_total = 0;
    work.source_ended = false;
    work.crc = 0;
    work.crc_marks.clear();
    return work.input != nullptr;
}

// The dictionaries and the workers' symbol room; false when they cannot be had (the stream then
// goes on one thread).
bool allocate_workers(Encoder& e)
{
    if (!allocate_dictionary(e.dictionary)) {
        return false;
    }
    for (Dictionary& d : e.parallel->dictionaries) {
        if (!allocate_dictionary(d)) {
            return false;
        }
    }
    try {
        for (Round& round : e.parallel->rounds) {
            for (Worker& w : round.worker) {
                reserve_symbols(w.symbols, symbols_reserved);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The buffered bytes, then the rest of the source.
ByteSource buffered_then(const ParallelWork& work, const ByteSource& source)
{
    std::span<const std::uint8_t> buffered(work.input.get(), work.input_length);
    std::size_t taken = 0;
    return [buffered, taken, &source](std::span<std::uint8_t> to) mutable {
        std::size_t got = std::min(to.size(), buffered.size() - taken);
        std::memcpy(to.data(), buffered.data() + taken, got);
        taken += got;
        if (got < to.size()) {
            got += std::min(source(to.subspan(got)), to.size() - got);
        }
        return got;
    };
}

}  // namespace

ThreadedStart start_threaded_stream(Encoder& e, const ByteSource& source)
{
    if (!helper_threads_available || !prepare_parallel_work(e)) {
        return ThreadedStart{false, [&source](std::span<std::uint8_t> to) { return source(to); }};
    }
    ParallelWork& work = *e.parallel;
    read_input_to(work, source, long_stream_bytes);
    if (work.source_ended || !allocate_workers(e)) {
        return ThreadedStart{false, buffered_then(work, source)};
    }
    return ThreadedStart{true, {}};
}

EncodedStream encode_in_rounds(Encoder& e, const ByteSource& source)
{
    ParallelWork& work = *e.parallel;
    std::array<Dictionary*, worker_count> free_dictionaries{};
    free_dictionaries[0] = &e.dictionary;
    for (unsigned i = 1; i < worker_count; ++i) {
        free_dictionaries[i] = &work.dictionaries[i - 1];
    }
    Replay replay;
    const Round* written_next = nullptr;
    Chain written_chain;
    Dictionary* true_state = free_dictionaries[0];
    std::uint64_t start_head = 0;
    bool ended = false;
    bool exhausted = false;
    RoundThreadsJoiner joiner{work};
    for (unsigned number = 0; !ended; ++number) {
        Round& round = work.rounds[number % 2];
        std::array<Dictionary*, worker_count> dictionaries{};
        dictionaries[0] = true_state;
        unsigned next = 1;
        for (Dictionary* d : free_dictionaries) {
            if (d != true_state) {
                dictionaries[next++] = d;
            }
        }
        prepare_round(work, round, source, start_head, dictionaries, number == 0);
        launch_round(work, round);
        bool paying = written_next == nullptr || write_chain(work, e, replay, *written_next, written_chain);
        if (!paying) {
            work.cancel.store(true);
        }
        join_round(work);
        if (!paying) {
            break;
        }
        written_chain = follow_handovers(round);
        written_next = &round;
        const Worker& last = round.worker[written_chain.last];
        true_state = last.dictionary;
        start_head = last.final_head;
        exhausted = true_state->exhausted;
        ended = true_state->remaining_input <= 0 || exhausted;
        if (ended) {
            write_chain(work, e, replay, round, written_chain);
        }
        crc_at(work, bytes_read_at(work, replay.head));
    }
    report_refills(e, replay, replay.head);
    std::uint64_t read = bytes_read_at(work, replay.head);
    e.blocks.writer.source_count = static_cast<std::uint32_t>(read);
    finish_blocks(e.blocks);
    return finish_stream(e, static_cast<std::uint32_t>(read), crc_at(work, read), exhausted);
}

