// The table of CPU microcode update records: those of the image's microcode area, then those of
// the CPU microcode member that the listing met.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/layout.h"
#include "lzh/member_header.h"

struct MicrocodeCapture {
    std::uint32_t microcode_member_size = 0;  // original size of the member met; 0 when none
};

// Called by the listing's walk for each member of segment 0x4001: keeps its uncompressed data
// in the work file "CPU_FILE.STV".
void capture_microcode_member(MicrocodeCapture& capture, std::FILE* image, std::uint32_t position,
                              std::uint32_t span, const MemberHeader& header);

// Prints the table on standard output and removes "CPU_FILE.STV".
void print_microcode_info(std::FILE* image, const ImageLayout& layout, const MicrocodeCapture& capture);
