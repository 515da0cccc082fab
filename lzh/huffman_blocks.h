// The entropy side of the -lh5- encoder. The dictionary hands over literals and matches one at a
// time; they are collected in a block buffer together with their frequencies, and when the
// buffer is nearly full (or the input ends) three Huffman codes are built and one block is
// written in the -lh5- stream format.
//
// The bit writer is also the guard that decides whether compression pays: it refuses to write a
// compressed byte once the output has caught up with the source bytes read so far
// (codec_context.original_count) and sets codec_context.unpackable instead. From then on nothing
// more is written; the member-file driver stores the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Per compression: start_blocks, any number of buffer_symbol calls, finish_blocks.
void start_blocks();
// symbol: 0..255 a literal byte, 256..509 a match of symbol - 253 bytes; distance: the match's
// distance minus one (0..8191), ignored for literals.
void buffer_symbol(unsigned symbol, unsigned distance);
// Codes and writes the buffered symbols as one block.
void write_block();
// Writes the last block and pads the last byte with zero bits (unless unpackable is set), then
// hands every byte still held back to codec_context.output.
void finish_blocks();

// Builds the Huffman code of an alphabet of `alphabet` symbols from freq (whose entries from
// `alphabet` on take the tree's inner nodes: 2 * alphabet - 1 in all), with code lengths of at
// most 16 bits, and fills lengths and canonical codes. Returns the root: an inner node (at least
// `alphabet`) when two or more symbols occur, else the only symbol (or 0 when none occurs), whose
// length then stays 0.
unsigned build_huffman(unsigned alphabet, std::span<std::uint16_t> freq, std::span<std::uint8_t> lengths,
                       std::span<std::uint16_t> codes);

// The bit writer on codec_context.output, counted in codec_context.packed_count. Bits fill each
// byte from the top.
void start_bit_writer();
// Writes the low n bits of x (n in 0..16; the bits of x above n are zero).
void emit_bits(unsigned n, unsigned x);
// Hands the bytes held back by the writer to codec_context.output.
void flush_packed_output();

// Sizes of the block buffer, tried in turn until one can be allocated: first_block_buffer_size,
// then nine tenths of the previous size as long as that is at least 4096; next_block_buffer_size
// returns 0 after the last one.
inline constexpr std::size_t first_block_buffer_size = 16384;
std::size_t next_block_buffer_size(std::size_t size);
