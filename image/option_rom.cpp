#include "image/option_rom.h"

#include <algorithm>

#include "lzh/member_header.h"
#include "platform/byte_order.h"

bool write_option_rom_header(std::span<std::uint8_t> rom, std::uint8_t blocks, std::uint16_t data_offset)
{
    if (rom.size() < pci_data_pointer_offset + 2) {
        return false;
    }
    std::copy(option_rom_signature.begin(), option_rom_signature.end(), rom.begin());
    rom[option_rom_length_byte] = blocks;
    write_le16(rom.data() + pci_data_pointer_offset, data_offset);
    return true;
}

bool starts_with_option_rom_signature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= option_rom_signature.size() &&
           std::equal(option_rom_signature.begin(), option_rom_signature.end(), bytes.begin());
}

std::optional<std::uint32_t> option_rom_length(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() <= option_rom_length_byte) {
        return std::nullopt;
    }
    return bytes[option_rom_length_byte] * option_rom_block_size;
}

std::uint16_t pci_data_offset(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= pci_data_pointer_offset + 2 ? read_le16(bytes.data() + pci_data_pointer_offset) : 0;
}

std::span<const std::uint8_t> pci_identifiers(std::span<const std::uint8_t> bytes, std::uint16_t data_offset)
{
    std::size_t at = static_cast<std::size_t>(data_offset) + pci_identifiers_offset;
    return at + pci_identifiers_size <= bytes.size() ? bytes.subspan(at, pci_identifiers_size)
                                                     : std::span<const std::uint8_t>();
}

std::uint8_t option_rom_sum(std::span<const std::uint8_t> bytes)
{
    return header_checksum(bytes.data(), bytes.size());
}
