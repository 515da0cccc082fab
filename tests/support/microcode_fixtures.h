// Builders for CPU microcode update records (2048 bytes each) in the two formats the microcode
// table knows, and a test base that captures the program's output while a report runs in-process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/dos_rendering.h"
#include "image/layout.h"
#include "platform/outcome.h"
#include "support/fixtures.h"

inline constexpr std::uint32_t record_bytes = 0x800;

struct ProcessorRecordSpec {
    std::uint8_t update_id = 0x11;
    std::uint16_t cpuid = 0x0686;
    std::uint8_t package_flags = 0x01;
    bool zero_date = false;   // the dword at 8 left 0 (the record is then no update record)
    bool plain_body = false;  // a body of zeros, which compresses well, instead of a pattern
    std::uint8_t seed = 1;
};

// A processor update record: its 512 dwords add up to 0.
Bytes processor_update_record(const ProcessorRecordSpec& fields);
// The same with a pattern seeded by the update id.
Bytes processor_record(std::uint8_t package_flags, std::uint8_t update_id, std::uint16_t cpuid);

struct BridgeRecordSpec {
    std::uint32_t north_bridge = 0x71908086;
    std::uint32_t south_bridge = 0x71108086;
    std::uint16_t update_id = 0x0012;
    std::uint16_t cpuid = 0x0652;
    std::uint8_t seed = 2;
};

// A bridge record: the dword at 12 is the sum of the dwords from 0x40 to 0x73F. It is no
// processor update record unless both_formats is set, which makes all 512 dwords add up to 0 too.
Bytes bridge_record(const BridgeRecordSpec& fields, bool both_formats = false);

Bytes concatenated(std::initializer_list<Bytes> parts);

// Runs reports in-process: a scratch directory that is also the current directory (to show that
// no work file lands there), stdout and the console redirected to files, and the image bytes
// (also written as "image.bin") with their layout found.
struct ReportTest : ScratchDirectory {
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    Bytes image;
    ImageLayout layout;
    std::string previous_directory;

    void SetUp() override;
    void TearDown() override;

    // Writes the image, takes its bytes and finds its layout.
    void load_image(const Bytes& bytes);
    void close_image();
    // Forgets what was written so far; the stdout column starts again at 1.
    void discard_output();
    // Shows what a report said on the redirected streams, as the program does.
    void show(const Outcome& said)
    {
        ShownMessages shown;
        show_new_messages(said, shown);
    }
    std::string output();
    std::string console();
};
