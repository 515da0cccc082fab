#include "image/boot_marker.h"

#include <algorithm>

#include "platform/byte_order.h"

bool write_boot_marker(std::span<std::uint8_t> image, std::uint64_t position, const BootMarkerWords& words)
{
    if (position > image.size() || image.size() - position < boot_marker_record_bytes) {
        return false;
    }
    std::uint8_t* record = image.data() + position;
    std::copy(boot_marker_text.begin(), boot_marker_text.end(), record);
    write_le16(record + boot_marker_field::checksum_word, words.checksum_word);
    write_le16(record + boot_marker_field::area_end_word, words.area_end_word);
    write_le16(record + boot_marker_field::microcode_word, words.microcode_word);
    return true;
}
