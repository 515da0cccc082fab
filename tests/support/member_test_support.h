// Shared by the member-file, quilx-member and peer-archiver tests: a scratch directory that is
// also the current directory (member files are made through a temporary file there), the
// member file's fields, and a corpus of source kinds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lzh/codec.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace member_test {

struct MemberDirectory : ScratchDirectory {
    std::filesystem::path previous_directory;

    void SetUp() override
    {
        ScratchDirectory::SetUp();
        previous_directory = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_directory);
        ScratchDirectory::TearDown();
    }

    // Names in the directory, sorted (to see that no temporary file is left behind).
    std::vector<std::string> directory_names() const { return directory_entries(dir); }
};

// The progress of a compression as the console shows it: "." for a refill, "17" for a fold.
struct ProgressText {
    std::string text;
    CompressProgress callback()
    {
        return [this](CompressEvent e) { text += e == CompressEvent::window_refill ? "." : "17"; };
    }
};

// The member of source under the given stored name (LoadAddress 7000:0, as a run starts with).
inline CompressedMember member_of(const Bytes& source, std::string_view stored_name = "src.bin",
                                  bool store_only = false, const CompressProgress& progress = {})
{
    return compress_to_member(CompressRequest{source, stored_name, parse_load_address("7000:0"), store_only}, progress);
}

// Compresses bytes under the stored name "src.bin" and returns the member's bytes.
inline Bytes compress(const Bytes& bytes, bool store_only = false)
{
    CompressedMember member = member_of(bytes, "src.bin", store_only);
    EXPECT_FALSE(failed(member.failure));
    return member.bytes;
}

// The data of the member at the start of bytes, which must expand without a failure.
inline Bytes expand(const Bytes& member_bytes)
{
    ExpandedMember expanded = expand_from_member(member_bytes);
    EXPECT_FALSE(failed(expanded.failure)) << expanded.failure.message;
    return expanded.data;
}

// The fields of the one member at the start of a member file.
struct MemberFields {
    std::size_t header_size = 0;  // H
    std::string method;
    std::uint32_t packed_size = 0;
    std::uint32_t original_size = 0;
    std::uint16_t data_crc = 0;
    std::string name;
    Bytes data;
    bool ends_with_zero = false;
    std::size_t file_size = 0;
};

inline MemberFields member_fields(const Bytes& file)
{
    MemberFields f;
    f.file_size = file.size();
    if (file.size() < header_bytes_besides_name + 2) {
        return f;
    }
    f.header_size = file[0];
    f.method.assign(reinterpret_cast<const char*>(file.data() + member_field::method), member_field::method_length);
    f.packed_size = read_le32(file.data() + member_field::packed_size);
    f.original_size = read_le32(file.data() + member_field::original_size);
    f.name.assign(reinterpret_cast<const char*>(file.data() + member_field::name), file[member_field::name_length]);
    if (f.header_size + 2 > file.size()) {
        return f;
    }
    f.data_crc = read_le16(file.data() + f.header_size - 3);
    std::size_t data_start = f.header_size + 2;
    std::size_t data_end = std::min(file.size(), data_start + f.packed_size);
    f.data.assign(file.begin() + static_cast<std::ptrdiff_t>(data_start),
                  file.begin() + static_cast<std::ptrdiff_t>(data_end));
    f.ends_with_zero = file.size() == data_start + f.packed_size + 1 && file.back() == 0;
    return f;
}

inline std::uint16_t crc_of(const Bytes& bytes)
{
    return update_crc16(0, bytes.data(), bytes.size());
}

// Sources of every kind the codec meets.
struct Source {
    std::string name;
    Bytes bytes;
};

inline Bytes text_bytes(std::size_t size)
{
    static const char* const words[] = {"option ",  "ROM ",     "image ", "checksum ", "member ", "header ",
                                        "segment ", "offset\n", "the ",   "of ",       "and ",    "0x4080 "};
    std::mt19937 random(7);
    Bytes bytes;
    while (bytes.size() < size) {
        const char* word = words[random() % (sizeof words / sizeof words[0])];
        bytes.insert(bytes.end(), word, word + std::strlen(word));
    }
    bytes.resize(size);
    return bytes;
}

inline Bytes random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Machine code from a system binary, repeated when the binary is shorter.
inline Bytes machine_code(std::size_t size)
{
    Bytes program = read_file("/bin/ls");
    Bytes bytes;
    if (program.empty()) {
        return bytes;
    }
    while (bytes.size() < size) {
        bytes.insert(bytes.end(), program.begin(), program.end());
    }
    bytes.resize(size);
    return bytes;
}

// One block of literals whose optimal code is deeper than 16 bits, so that the encoder has to
// fold it back: twelve bytes with Fibonacci counts (1, 1, 2, ..., 144) under 36 bytes of 378 each.
// The order is chosen so that no 3-byte string recurs within a window's reach, which keeps
// every byte a literal.
inline Bytes fibonacci_bytes()
{
    constexpr unsigned chain_symbols = 12;
    constexpr unsigned heavy_symbols = 36;
    constexpr unsigned heavy_count = 378;
    constexpr std::size_t reach = 8192 + 300;
    constexpr unsigned symbols = chain_symbols + heavy_symbols;
    std::vector<unsigned> left;
    for (unsigned a = 1, b = 1, i = 0; i < chain_symbols; ++i) {
        left.push_back(a);
        unsigned next = a + b;
        a = b;
        b = next;
    }
    left.insert(left.end(), heavy_symbols, heavy_count);
    std::size_t total = 0;
    for (unsigned count : left) {
        total += count;
    }
    std::vector<std::int64_t> last_seen(symbols * symbols * symbols, -1);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<unsigned> sequence;
    std::vector<std::pair<double, unsigned>> order(symbols);
    for (std::size_t pos = 0; pos < total; ++pos) {
        for (unsigned s = 0; s < symbols; ++s) {
            order[s] = {-static_cast<double>(left[s]) * unit(random), s};
        }
        std::sort(order.begin(), order.end());
        unsigned chosen = symbols;
        for (auto [weight, s] : order) {
            if (left[s] == 0) {
                continue;
            }
            if (chosen == symbols) {
                chosen = s;  // the fallback when every string would recur
            }
            if (pos < 2) {
                chosen = s;
                break;
            }
            std::size_t string = (sequence[pos - 2] * symbols + sequence[pos - 1]) * symbols + s;
            if (last_seen[string] < 0 || pos - 2 - static_cast<std::size_t>(last_seen[string]) > reach) {
                chosen = s;
                break;
            }
        }
        if (pos >= 2) {
            last_seen[(sequence[pos - 2] * symbols + sequence[pos - 1]) * symbols + chosen] =
                static_cast<std::int64_t>(pos - 2);
        }
        sequence.push_back(chosen);
        --left[chosen];
    }
    Bytes bytes;
    for (unsigned s : sequence) {
        bytes.push_back(static_cast<std::uint8_t>(s * 5 + 1));
    }
    return bytes;
}

// Blocks of 0xFF and zeros between code and text, as in a ROM image.
inline Bytes rom_like_bytes(std::size_t size)
{
    Bytes bytes;
    Bytes code = machine_code(size);
    Bytes text = text_bytes(size);
    std::size_t i = 0;
    while (bytes.size() < size) {
        std::size_t piece = 700 + (i * 389) % 3000;
        switch (i % 4) {
        case 0:
            bytes.insert(bytes.end(), code.begin(),
                         code.begin() + static_cast<std::ptrdiff_t>(std::min(piece, code.size())));
            break;
        case 1:
            bytes.insert(bytes.end(), piece, 0xFF);
            break;
        case 2:
            bytes.insert(bytes.end(), text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(std::min(piece, text.size())));
            break;
        default:
            bytes.insert(bytes.end(), piece / 3, 0x00);
            break;
        }
        ++i;
    }
    bytes.resize(size);
    return bytes;
}

inline std::vector<Source> peer_corpus()
{
    return {
        {"empty.bin", {}},
        {"one.bin", Bytes{0x41}},
        {"two.bin", Bytes{0x41, 0x42}},
        {"three.bin", Bytes{0x41, 0x41, 0x41}},
        {"equal.bin", Bytes(10000, 0xFF)},
        {"text.txt", text_bytes(50000)},
        {"code.bin", machine_code(120000)},
        {"random.bin", random_bytes(20000, 3)},
        {"w8448.bin", rom_like_bytes(8448)},
        {"w8449.bin", rom_like_bytes(8449)},
        {"w16384.bin", text_bytes(16384)},
        {"big.bin", rom_like_bytes(300 * 1024)},
        {"fibonacci.bin", fibonacci_bytes()},
    };
}

}  // namespace member_test
