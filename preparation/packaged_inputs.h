// Turning a plain RomFile into the member file "bios.rom": converted bitmaps and MIB texts,
// the payload of an executable, or the file as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "image/layout.h"

inline constexpr std::uint32_t copy_buffer_size = 0x8000;

struct PreparedMember {
    std::FILE* member_file = nullptr;  // open for reading on "bios.rom"; nullptr: no input
    bool end_run = false;              // a bitmap was refused: the run ends
};

// Makes the member file from rom_file_name, whose first two bytes are first_bytes, for the
// option and opens it. The caller has closed the RomFile.
PreparedMember prepare_component(const std::string& rom_file_name, std::uint8_t option_code,
                                 const std::uint8_t first_bytes[2], std::uint8_t image_flag_bit);

// Copies what follows the header of an "MZ" executable into destination (created or emptied).
// False when either file cannot be opened or written.
bool extract_exe_payload(const std::string& executable, const std::string& destination);

// Compresses source into the member file (progress on) and opens it; nullptr when the source
// could not be read. stored_name: the name the member carries, when not the source's.
std::FILE* compress_and_open_member(std::string source, const std::string* stored_name = nullptr);

// Copies from's bytes from its current position to its end; false when a write failed.
bool copy_rest_of_stream(std::FILE* from, std::FILE* to);

bool starts_with_bytes(const std::uint8_t first_bytes[2], char a, char b);
