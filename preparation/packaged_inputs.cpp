#include "preparation/packaged_inputs.h"

#include <vector>

#include "lzh/codec_settings.h"
#include "lzh/member_file.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "preparation/bitmap.h"
#include "preparation/mib_document.h"
#include "preparation/option_codes.h"

namespace {

constexpr std::size_t exe_header_paragraphs_offset = 8;
constexpr std::uint32_t paragraph_size = 16;

const std::string mib_work_file = "KwertMIB.doc";
const std::string bitmap_work_file = "KwertBmp.bmp";
const std::string payload_work_file = "FILE_TEM.STV";

// EPA patterns ("/epa", "/epa1" and "/epa2" to "/epa7") are converted as such, every other
// bitmap as a logo.
bool is_epa_pattern(std::uint8_t option_code)
{
    return option_code == option::epa || option_code == option::epa1 ||
           (option_code >= option::epa2 && option_code <= option::epa7);
}

}  // namespace

bool copy_rest_of_stream(std::FILE* from, std::FILE* to)
{
    std::vector<std::uint8_t> buffer(copy_buffer_size);
    std::size_t got = 0;
    while ((got = read_bytes(from, buffer.data(), buffer.size())) > 0) {
        if (!write_bytes(to, buffer.data(), got)) {
            return false;
        }
    }
    return true;
}

namespace {

PreparedMember prepare_bitmap(const std::string& rom_file_name, std::uint8_t option_code, std::uint8_t image_flag_bit)
{
    PreparedMember prepared;
    bool epa = is_epa_pattern(option_code);
    int result = convert_bitmap(rom_file_name, bitmap_work_file, epa ? BitmapKind::epa : BitmapKind::logo,
                                epa ? 0 : image_flag_bit);
    if (result == 0) {
        remove_file(bitmap_work_file);
        prepared.end_run = true;
        return prepared;
    }
    prepared.member_file = compress_and_open_member(bitmap_work_file, &rom_file_name);
    remove_file(bitmap_work_file);
    return prepared;
}

// The payload of a user's executable is compressed from a work file under the executable's
// name, so the user's file itself is never renamed or touched.
PreparedMember prepare_executable(const std::string& rom_file_name)
{
    PreparedMember prepared;
    if (extract_exe_payload(rom_file_name, payload_work_file)) {
        prepared.member_file = compress_and_open_member(payload_work_file, &rom_file_name);
    }
    remove_file(payload_work_file);
    return prepared;
}

}  // namespace

bool starts_with_bytes(const std::uint8_t first_bytes[2], char a, char b)
{
    return first_bytes[0] == static_cast<std::uint8_t>(a) && first_bytes[1] == static_cast<std::uint8_t>(b);
}

std::FILE* compress_and_open_member(std::string source, const std::string* stored_name)
{
    compress_member(source, member_progress_flag, stored_name);
    if (source.empty()) {
        return nullptr;  // the codec could not read its source
    }
    return open_file(codec_settings.member_file_name, "rb");
}

bool extract_exe_payload(const std::string& executable, const std::string& destination)
{
    std::FILE* from = open_file(executable, "rb");
    if (from == nullptr) {
        return false;
    }
    std::FILE* to = open_file(destination, "w+b");
    std::uint8_t header[exe_header_paragraphs_offset + 2] = {};
    bool copied = false;
    if (to != nullptr) {
        std::size_t got = read_bytes(from, header, sizeof header);
        std::uint32_t payload =
            got == sizeof header ? read_le16(header + exe_header_paragraphs_offset) * paragraph_size : 0;
        std::uint32_t length = stream_length(from).value_or(0);
        copied = payload >= length || (seek_to(from, payload) && copy_rest_of_stream(from, to));
    }
    close_file(from);
    bool closed = close_file(to);
    return to != nullptr && copied && closed;
}

PreparedMember prepare_component(const std::string& rom_file_name, std::uint8_t option_code,
                                 const std::uint8_t first_bytes[2], std::uint8_t image_flag_bit)
{
    PreparedMember prepared;
    if (option_code == option::mib) {
        build_mib_document(rom_file_name, mib_work_file);
        prepared.member_file = compress_and_open_member(mib_work_file, &rom_file_name);
        remove_file(mib_work_file);
        return prepared;
    }
    if (option_code == option::kwtflash) {
        prepared.member_file = compress_and_open_member(rom_file_name);
        return prepared;
    }
    if (starts_with_bytes(first_bytes, 'B', 'M')) {
        return prepare_bitmap(rom_file_name, option_code, image_flag_bit);
    }
    if (starts_with_bytes(first_bytes, 'M', 'Z')) {
        return prepare_executable(rom_file_name);
    }
    prepared.member_file = compress_and_open_member(rom_file_name);
    return prepared;
}
