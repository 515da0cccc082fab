// The LZ side of the -lh5- encoder: an 8 KiB sliding window with a 256-byte look-ahead, a trie of
// all window strings (compressed edges, children found through a hash table, node positions kept
// up to date by a percolating update) that finds the longest earlier match at every position,
// and a one-step lazy choice between a literal and a match. Every decision goes to the block
// buffer (lzh/huffman_blocks.h).
//
// The compressed size is what the image's space accounting sees, so the finder's choices (the
// longest match, the most recent position among equals, the lazy rule) are part of the
// program's behaviour.
#pragma once

// Compresses the whole of codec_context.input (read through read_with_crc) into
// codec_context.output. A nonzero progress flag prints one "." on the console for every
// 8192-byte refill of the window. Stops early when the output stops paying
// (codec_context.unpackable).
void compress_stream(int progress);
