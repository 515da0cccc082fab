// The threaded encoder: long streams parsed by several threads at once, with the output of one
// thread byte for byte.
//
// How. The parse from a position on depends on the stream before it only through the
// dictionary's state there, and two dictionaries started at different points of the same input
// come to the same state after some tens of kilobytes. So a long stream goes in rounds of
// worker_count segments: the first worker goes on from the true state, every other one starts
// afresh warm-up bytes before its segment and leaves digests of its state at fixed checkpoints
// of it. The worker before it, on reaching such a checkpoint at the same symbol with the same
// digest, stops and hands the rest over; where no digest agrees it parses on through the next
// segment itself. The symbols of the chain of handovers go to the block encoder on the calling
// thread, in stream order.
//
// What holds it together:
// - Sameness with one thread: the output, the counts, the CRC and the progress events are those
//   of encode_sequentially for every input, whatever the threads' timing, with one caveat: the
//   digest. Two states with equal digests are taken as equal; a digest that agreed by chance
//   would change which matches are chosen (and so the packed bytes), never what they reproduce,
//   since every match is found by comparing the window's own bytes.
// - The mirrored read and CRC schedule: the guard (PackedWriter::source_count) and the CRC see,
//   at each symbol the calling thread hands on, the bytes a single thread would have read by
//   then: the first window's 8192 + 256 bytes, then 8192 more at each refill, cut at the source's
//   end. The input is read ahead in rounds, so the CRC is noted at every offset where a single
//   thread's reads end (the CRC marks) and the window refills are reported as the replayed
//   position passes them.
// - Checkpoint order: a worker's checkpoints lie in the first windows of its segment and the
//   next worker's in the segment after it, so a worker has published all its own before it waits
//   on the next worker's; it waits only on later workers, so no two workers wait on each other.
//   A handover is taken only at the same symbol (head) with the same digest; the symbols of the
//   worker taking over are kept from that checkpoint on.
// - Nothing is allocated by a worker: the dictionaries and the symbols' room are had on the
//   calling thread; a stream whose room cannot be had goes on one thread.
#pragma once

#include <cstdint>

#include "lzh/dictionary.h"
#include "lzh/streams.h"

namespace parallel_layout {

// A long stream goes in rounds of worker_count segments, one thread each.
constexpr unsigned worker_count = 4;
constexpr std::uint64_t segment_length = 14 * trie_layout::window;
// How far past a round's end the window's refills read: a worker stops at its first symbol at or
// past the end, which starts at most 255 bytes past it, and a refill reads 8192 + 256 bytes ahead
// of the position that triggers it.
constexpr std::uint64_t read_reach = trie_layout::longest_match + trie_layout::first_fill_size;
// Streams of at least this many bytes (the first round and its reach) are parsed by the threads,
// shorter ones on the calling thread.
constexpr std::uint64_t long_stream_bytes = worker_count * segment_length + read_reach;

}  // namespace parallel_layout

// What an encoder keeps of the threaded encoder between streams: the read-ahead buffer, the
// workers' dictionaries and symbols, the threads. Made by the first long stream.
struct ParallelWork;
struct ParallelWorkDeleter {
    void operator()(ParallelWork* work) const;
};

struct Encoder;
struct EncodedStream;

// How a stream given to the threaded encoder goes on. The first long_stream_bytes are read
// ahead; when the source ends before them, or the threads' room cannot be had, the stream goes
// on one thread and rest gives its bytes (those read ahead first, then the source's).
struct ThreadedStart {
    bool threaded = false;
    ByteSource rest;
};
ThreadedStart start_threaded_stream(Encoder& e, const ByteSource& source);

// The rounds of a stream that start_threaded_stream found threaded; source gives the bytes behind
// those read ahead. The caller has set up the encoder's stream writer and started its block
// encoder.
EncodedStream encode_in_rounds(Encoder& e, const ByteSource& source);
