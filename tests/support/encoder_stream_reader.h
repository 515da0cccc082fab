// A plain reading of an -lh5- stream for the encoder tests and the decoder's fuzz target: it
// decodes bit by bit with canonical codes (no lookup tables), keeps every block's code lengths
// and symbols, and rebuilds the bytes. It shares no code with the program's decoder, so the two
// check each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace encoder_stream {

struct Symbol {
    unsigned symbol = 0;    // 0..255 a literal, 256..509 a match of symbol - 253 bytes
    unsigned distance = 0;  // distance minus one, for matches

    bool operator==(const Symbol&) const = default;
};

inline Symbol literal(unsigned char c)
{
    return Symbol{c, 0};
}

inline Symbol match(unsigned length, unsigned distance_minus_one)
{
    return Symbol{length + 253, distance_minus_one};
}

// A code as sent: its lengths, or the single symbol sent with a zero count.
struct Code {
    std::vector<unsigned> lengths;
    bool single = false;
    unsigned single_symbol = 0;
    std::array<std::vector<unsigned>, 17> symbols_of_length{};  // filled by prepare_code
};

inline void prepare_code(Code& code)
{
    for (unsigned s = 0; s < code.lengths.size(); ++s) {
        if (code.lengths[s] <= 16) {
            code.symbols_of_length[code.lengths[s]].push_back(s);
        }
    }
}

struct Block {
    unsigned count = 0;
    Code length_code;    // 19 symbols
    Code symbol_code;    // 510 symbols
    Code distance_code;  // 14 symbols
    std::vector<Symbol> symbols;
};

struct Stream {
    std::vector<Block> blocks;
    std::vector<std::uint8_t> data;
    std::size_t bits_read = 0;
    bool padding_is_zero = true;  // the bits after the last symbol up to the byte boundary
    std::string error;            // empty when the stream read cleanly
};

class BitSource {
public:
    explicit BitSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    unsigned take(unsigned n)
    {
        unsigned value = 0;
        for (unsigned i = 0; i < n; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }
    unsigned bit()
    {
        std::size_t byte = position_ / 8;
        unsigned value = 0;
        if (byte < bytes_.size()) {
            value = (bytes_[byte] >> (7 - position_ % 8)) & 1u;
        } else {
            overrun_ = true;
        }
        ++position_;
        return value;
    }
    std::size_t position() const { return position_; }
    bool overrun() const { return overrun_; }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

// Checks that the lengths form a complete prefix code of at most 16 bits.
inline bool is_complete_code(const std::vector<unsigned>& lengths)
{
    std::uint64_t sum = 0;
    for (unsigned length : lengths) {
        if (length > 16) {
            return false;
        }
        if (length != 0) {
            sum += std::uint64_t{1} << (16 - length);
        }
    }
    return sum == (std::uint64_t{1} << 16);
}

// Decodes one symbol of a canonical code: codes of one length are consecutive, in symbol order,
// after all shorter codes.
inline bool decode(BitSource& in, const Code& code, unsigned& symbol)
{
    if (code.single) {
        symbol = code.single_symbol;
        return true;
    }
    unsigned value = 0;
    unsigned first = 0;  // first code value of the current length
    for (unsigned length = 1; length <= 16; ++length) {
        value = (value << 1) | in.bit();
        first <<= 1;
        const std::vector<unsigned>& of_length = code.symbols_of_length[length];
        if (value - first < of_length.size()) {
            symbol = of_length[value - first];
            return true;
        }
        first += static_cast<unsigned>(of_length.size());
    }
    return false;
}

inline bool read_short_code(BitSource& in, unsigned alphabet, unsigned width, int zero_run_position, Code& code)
{
    unsigned n = in.take(width);
    code.lengths.assign(alphabet, 0);
    if (n == 0) {
        code.single = true;
        code.single_symbol = in.take(width);
        return code.single_symbol < alphabet;
    }
    if (n > alphabet) {
        return false;
    }
    for (unsigned i = 0; i < n;) {
        unsigned length = in.take(3);
        if (length == 7) {
            while (in.bit() == 1) {
                ++length;
            }
        }
        code.lengths[i++] = length;
        if (static_cast<int>(i) == zero_run_position) {
            i += in.take(2);
        }
    }
    prepare_code(code);
    return is_complete_code(code.lengths);
}

// What the reader makes of what a valid stream never holds. strict: a zero run past the count
// of symbol lengths and a match reaching before the start are errors. as_decoder: the program's
// decoder's rules: a zero run may go on past the count up to the alphabet's end, and bytes
// before the start read as zeros.
enum class Rules { strict, as_decoder };

inline bool read_symbol_code(BitSource& in, Block& block, Rules rules)
{
    Code& code = block.symbol_code;
    unsigned n = in.take(9);
    code.lengths.assign(510, 0);
    if (n == 0) {
        code.single = true;
        code.single_symbol = in.take(9);
        return code.single_symbol < 510;
    }
    if (n > 510) {
        return false;
    }
    for (unsigned i = 0; i < n;) {
        unsigned t = 0;
        if (!decode(in, block.length_code, t)) {
            return false;
        }
        unsigned run = 0;
        if (t == 0) {
            run = 1;
        } else if (t == 1) {
            run = in.take(4) + 3;
        } else if (t == 2) {
            run = in.take(9) + 20;
        } else {
            code.lengths[i++] = t - 2;
            continue;
        }
        if (i + run > (rules == Rules::strict ? n : 510)) {
            return false;
        }
        i += run;
    }
    prepare_code(code);
    return is_complete_code(code.lengths);
}

// not_copied: matches add zero bytes (for streams of symbols whose distances reach before the
// start).
enum class Matches { copied, not_copied };

// Bits past the end of packed read as zeros (and the stream's error says it ended early).
inline Stream read_stream(const std::vector<std::uint8_t>& packed, std::size_t original_size,
                          Matches matches = Matches::copied, Rules rules = Rules::strict)
{
    Stream stream;
    BitSource in(packed);
    while (stream.data.size() < original_size) {
        Block block;
        block.count = in.take(16);
        if (!read_short_code(in, 19, 5, 3, block.length_code) || !read_symbol_code(in, block, rules) ||
            !read_short_code(in, 14, 4, -1, block.distance_code)) {
            stream.error = "bad code in block " + std::to_string(stream.blocks.size());
            return stream;
        }
        unsigned count = block.count == 0 ? 65536 : block.count;
        for (unsigned k = 0; k < count && stream.data.size() < original_size; ++k) {
            Symbol symbol;
            if (!decode(in, block.symbol_code, symbol.symbol)) {
                stream.error = "bad symbol";
                return stream;
            }
            if (symbol.symbol < 256) {
                stream.data.push_back(static_cast<std::uint8_t>(symbol.symbol));
            } else {
                unsigned j = 0;
                if (!decode(in, block.distance_code, j)) {
                    stream.error = "bad distance";
                    return stream;
                }
                symbol.distance = j == 0 ? 0 : (1u << (j - 1)) + in.take(j - 1);
                std::size_t back = symbol.distance + 1;
                if (matches == Matches::not_copied) {
                    stream.data.resize(stream.data.size() + symbol.symbol - 253);
                } else if (back > stream.data.size() && rules == Rules::as_decoder) {
                    for (unsigned m = 0; m < symbol.symbol - 253; ++m) {
                        std::size_t at = stream.data.size();
                        stream.data.push_back(at >= back ? stream.data[at - back] : 0);
                    }
                } else if (back > stream.data.size()) {
                    stream.error = "match before the start";
                    return stream;
                } else {
                    for (unsigned m = 0; m < symbol.symbol - 253; ++m) {
                        stream.data.push_back(stream.data[stream.data.size() - back]);
                    }
                }
            }
            block.symbols.push_back(symbol);
        }
        stream.blocks.push_back(std::move(block));
    }
    stream.bits_read = in.position();
    while (in.position() % 8 != 0) {
        if (in.bit() != 0) {
            stream.padding_is_zero = false;
        }
    }
    if (in.overrun()) {
        stream.error = "stream ends early";
    }
    return stream;
}

inline std::vector<Symbol> all_symbols(const Stream& stream)
{
    std::vector<Symbol> symbols;
    for (const Block& block : stream.blocks) {
        symbols.insert(symbols.end(), block.symbols.begin(), block.symbols.end());
    }
    return symbols;
}

}  // namespace encoder_stream
