/*
 * Builds synthetic update records in two layouts and runs report tests in a scratch directory with
 * captured output. Records start as a pattern or zeros, then get header fields, and sums come
 * after the bytes they cover. The fixture redirects the current directory and both output streams
 * in SetUp and undoes this in TearDown; in between, load_image fills image and layout, and
 * close_image writes the bytes in memory back to image.bin.
 */
#include "support/microcode_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr std::size_t last_dword = record_bytes - 4;  // outside the bridge sum and the header
constexpr std::size_t bridge_sum_first = 0x40;
constexpr std::size_t bridge_sum_end = 0x740;

// Adds little-endian dwords modulo 2^32; end is exclusive and the range must be a multiple of 4
// bytes long.
std::uint32_t dword_sum(const Bytes& record, std::size_t first, std::size_t end)
{
    std::uint32_t sum = 0;
    for (std::size_t offset = first; offset < end; offset += 4) {
        sum += read_le32(record.data() + offset);
    }
    return sum;
}

// Makes all dwords of the record add up to 0 through its last dword.
void balance_record(Bytes& record)
{
    write_le32(record.data() + last_dword, 0);
    // The total wraps to 0: if the rest adds up to 0x5A5A5A5B, the last dword becomes 0xA5A5A5A5.
    // It is cleared first so that its old value does not count.
    write_le32(record.data() + last_dword, 0u - dword_sum(record, 0, record_bytes));
}

}  // namespace

Bytes processor_update_record(const ProcessorRecordSpec& fields)
{
    Bytes record = fields.plain_body ? Bytes(record_bytes, 0) : pattern_bytes(record_bytes, fields.seed);
    std::uint8_t* r = record.data();
    write_le32(r + 0, 1);                                   // header version
    write_le32(r + 4, 0x00000100u | fields.update_id);      // update revision
    write_le32(r + 8, fields.zero_date ? 0 : 0x07152001u);  // date
    write_le32(r + 12, 0x00060000u | fields.cpuid);         // processor signature
    write_le32(r + 16, 0x5A5A5A5Au);                        // checksum field, non-zero
    write_le32(r + 20, 1);                                  // loader revision
    write_le32(r + 24, fields.package_flags);               // processor flags
    balance_record(record);
    return record;
}

Bytes processor_record(std::uint8_t package_flags, std::uint8_t update_id, std::uint16_t cpuid)
{
    ProcessorRecordSpec fields;
    fields.package_flags = package_flags;
    fields.update_id = update_id;
    fields.cpuid = cpuid;
    fields.seed = update_id;
    return processor_update_record(fields);
}

Bytes bridge_record(const BridgeRecordSpec& fields, bool both_formats)
{
    Bytes record = pattern_bytes(record_bytes, fields.seed);
    std::uint8_t* r = record.data();
    write_le32(r + 0, 1);
    write_le32(r + 8, 0x20010715u);
    write_le16(r + 4, fields.update_id);
    write_le32(r + 16, fields.north_bridge);
    write_le32(r + 20, fields.south_bridge);
    write_le16(r + 24, fields.cpuid);
    // The field at 12 lies outside the summed range 0x40..0x73F, so storing the sum leaves it
    // valid. Balancing must follow, as it counts this field.
    write_le32(r + 12, dword_sum(record, bridge_sum_first, bridge_sum_end));
    if (both_formats) {
        balance_record(record);
    } else if (dword_sum(record, 0, record_bytes) == 0) {
        // The pattern could add up to 0 by chance and so meet the other format's rule; this makes
        // the total 1.
        write_le32(r + last_dword, read_le32(r + last_dword) + 1);
    }
    return record;
}

Bytes concatenated(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

void ReportTest::SetUp()
{
    ScratchDirectory::SetUp();
    char current[4096];
    previous_directory = getcwd(current, sizeof current) != nullptr ? current : "";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    out = std::tmpfile();
    err = std::tmpfile();
    set_output_streams(out, err);
}

void ReportTest::TearDown()
{
    close_image();
    // Detached before the streams are closed below, so that no closed stream stays set.
    set_output_streams(nullptr, nullptr);
    std::fclose(out);
    std::fclose(err);
    if (!previous_directory.empty()) {
        EXPECT_EQ(chdir(previous_directory.c_str()), 0);
    }
    ScratchDirectory::TearDown();
}

void ReportTest::load_image(const Bytes& bytes)
{
    close_image();
    write_file(path("image.bin"), bytes);
    image = bytes;
    ASSERT_EQ(find_image_layout(image, layout), LayoutStatus::found);
}

void ReportTest::close_image()
{
    // The image is kept after writing, so a second call writes it again.
    if (!image.empty()) {
        write_file(path("image.bin"), image);
    }
}

void ReportTest::discard_output()
{
    // Flushed first, or buffered text would reach the file after the cut; rewound afterwards, or
    // the next write would land at the old offset behind a gap of zeros.
    std::fflush(out);
    std::fflush(err);
    ASSERT_EQ(ftruncate(fileno(out), 0), 0);
    ASSERT_EQ(ftruncate(fileno(err), 0), 0);
    std::rewind(out);
    std::rewind(err);
    set_output_streams(out, err);
}

std::string ReportTest::output()
{
    return stream_text(out);
}

std::string ReportTest::console()
{
    return stream_text(err);
}
