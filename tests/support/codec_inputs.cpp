/*
 * Fills buffers with test data by drawing from an engine the caller owns. The number and order of
 * draws shape the output, so an extra or moved rng() call changes this result and whatever is
 * generated later from the same engine. text, code and runs_and_copies append whole pieces until
 * size is reached and then cut back; the others never exceed size. mixture picks the other
 * generators through the input_classes table, and periodic reuses random_bytes and text.
 */
#include "support/codec_inputs.h"

#include <algorithm>
#include <iterator>

namespace codec_inputs {

Bytes random_bytes(std::mt19937& rng, std::size_t size)
{
    Bytes b(size);
    for (std::uint8_t& x : b) {
        x = static_cast<std::uint8_t>(rng() >> 24);
    }
    return b;
}

Bytes text(std::mt19937& rng, std::size_t size)
{
    static const char* const words[] = {"option ", "ROM ", "segment ", "checksum ", "PCI ", "device ", "vendor ",
                                        "table ", "0x40A0 ", "boot ", "block ", "video\r\n", "memory ", "the ",
                                        "of ", "and ", "microcode ", "Press F1 to enter setup\r\n"};
    Bytes b;
    while (b.size() < size) {
        for (const char* c = words[rng() % std::size(words)]; *c != '\0'; ++c) {
            b.push_back(static_cast<std::uint8_t>(*c));
        }
    }
    b.resize(size);
    return b;
}

Bytes code(std::mt19937& rng, std::size_t size)
{
    // Entries of 0 and up are emitted as they stand; -1 stands for a one-byte operand and -2 for a
    // two-byte operand, low byte first. The markers are why the elements are int and not bytes.
    static const std::vector<std::vector<int>> templates = {
        {0x55}, {0x8B, 0xEC}, {0x5D}, {0xC3}, {0x50}, {0xB8, -2}, {0xE8, -2}, {0x74, -1}, {0xEB, -1},
        {0x8B, 0x46, -1}, {0x2E, 0x8B, 0x1E, -2}, {0xCD, 0x10}, {0x33, 0xC0}, {0x66, 0x0F, 0xB7, 0xC0}};
    std::vector<std::uint16_t> operands(24);
    for (std::uint16_t& o : operands) {
        o = static_cast<std::uint16_t>(rng());
    }
    Bytes b;
    while (b.size() < size) {
        std::size_t pick = rng() % templates.size();
        // Scaling one uniform draw by a second favours low indices, so the order of the templates
        // sets their frequency: with 14 templates, draws of 7 and 6 give 7 * 6 / 14 = 3.
        pick = pick * (rng() % templates.size()) / templates.size();
        for (int t : templates[pick]) {
            // Drawn for literal bytes too, so each template element costs exactly one draw.
            std::uint16_t o = operands[rng() % operands.size()];
            if (t == -1) {
                b.push_back(static_cast<std::uint8_t>(o));
            } else if (t == -2) {
                b.push_back(static_cast<std::uint8_t>(o));
                b.push_back(static_cast<std::uint8_t>(o >> 8));
            } else {
                b.push_back(static_cast<std::uint8_t>(t));
            }
        }
    }
    b.resize(size);
    return b;
}

Bytes bitmap(std::mt19937& rng, std::size_t size)
{
    std::size_t width = 64 + rng() % 600;
    Bytes b(size, static_cast<std::uint8_t>(rng() % 16));
    for (std::size_t y = 0; y * width < size; ++y) {
        std::size_t x0 = rng() % width;
        std::size_t w = rng() % width;
        auto colour = static_cast<std::uint8_t>(rng());
        bool gradient = rng() % 2 == 0;
        for (std::size_t x = x0; x < x0 + w && x < width && y * width + x < size; ++x) {
            // The gradient rises by one every 8 pixels and wraps at 256: colour 250 at offset 48
            // gives 250 + 6, stored as 0.
            b[y * width + x] = static_cast<std::uint8_t>(gradient ? colour + (x - x0) / 8 : colour);
        }
    }
    // Below 16 bytes this loop does not run, which also keeps the modulo from dividing by zero
    // when size is 0.
    for (std::size_t i = 0; i < size / 16; ++i) {
        b[rng() % size] ^= 1;
    }
    return b;
}

Bytes fill(std::mt19937& rng, std::size_t size)
{
    return Bytes(size, rng() % 2 == 0 ? 0xFF : 0x00);
}

Bytes periodic(std::mt19937& rng, std::size_t size)
{
    static const std::size_t periods[] = {2, 3, 7, 255, 256, 257, 4096, 8190, 8191, 8192, 8193, 8194, 8448};
    std::size_t period = periods[rng() % std::size(periods)];
    Bytes piece = rng() % 2 == 0 ? random_bytes(rng, period) : text(rng, period);
    unsigned change_every = 64 + rng() % 4096;
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = piece[i % period];
        if (rng() % change_every == 0) {
            b[i] = static_cast<std::uint8_t>(rng());
        }
    }
    return b;
}

Bytes runs_and_copies(std::mt19937& rng, std::size_t size)
{
    Bytes b;
    while (b.size() < size) {
        switch (rng() % 3) {
        case 0:
            b.insert(b.end(), 1 + rng() % 600, static_cast<std::uint8_t>(rng()));
            break;
        case 1: {
            Bytes r = random_bytes(rng, 1 + rng() % 40);
            b.insert(b.end(), r.begin(), r.end());
            break;
        }
        default:
            // With 8 bytes or fewer this case adds nothing and the outer loop draws again.
            if (b.size() > 8) {
                std::size_t distance = 1 + rng() % std::min<std::size_t>(b.size(), 8200);
                std::size_t length = 3 + rng() % 300;
                std::size_t from = b.size() - distance;
                for (std::size_t i = 0; i < length; ++i) {
                    // Copying byte by byte lets the source run into bytes just added, as an
                    // overlapping match does: distance 1 repeats the last byte length times.
                    // Indexing stays valid when the vector reallocates.
                    b.push_back(b[from + i]);
                }
            }
        }
    }
    b.resize(size);
    return b;
}

Bytes mixture(std::mt19937& rng, std::size_t size)
{
    Bytes b;
    while (b.size() < size) {
        const InputClass& c = input_classes[rng() % std::size(input_classes)];
        // The cap at the remaining space makes the pieces end exactly at size.
        Bytes piece = c.make(rng, std::min<std::size_t>(size - b.size(), 256 + rng() % 20000));
        b.insert(b.end(), piece.begin(), piece.end());
    }
    return b;
}

}  // namespace codec_inputs
