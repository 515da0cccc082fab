// The header of a PC option ROM, as a slot member's expansion and the boot-block VGA area hold
// one: the signature 0x55 0xAA, the length byte (in 512-byte blocks), the pointer at 0x18 to the
// PCI data structure, whose vendor and device identifiers stand 4 bytes into it, and the 8-bit
// sum of the ROM's bytes, which is 0 for a sound ROM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr std::array<std::uint8_t, 2> option_rom_signature = {0x55, 0xAA};
inline constexpr std::size_t option_rom_length_byte = 2;
inline constexpr std::uint32_t option_rom_block_size = 512;
inline constexpr std::size_t pci_data_pointer_offset = 0x18;
inline constexpr std::size_t pci_identifiers_offset = 4;  // in the PCI data structure
inline constexpr std::size_t pci_identifiers_size = 4;    // vendor and device, two bytes each

// Writes the signature, the length byte (blocks of option_rom_block_size bytes) and the pointer
// to the PCI data structure. False, with nothing written, when the bytes end before the pointer.
bool write_option_rom_header(std::span<std::uint8_t> rom, std::uint8_t blocks, std::uint16_t data_offset);

// Whether bytes begin with 0x55 0xAA.
bool starts_with_option_rom_signature(std::span<const std::uint8_t> bytes);

// The length the length byte gives; nothing when the bytes end before it.
std::optional<std::uint32_t> option_rom_length(std::span<const std::uint8_t> bytes);

// Where the PCI data structure begins; 0 when the bytes end before the pointer.
std::uint16_t pci_data_offset(std::span<const std::uint8_t> bytes);

// The vendor and device identifiers of the PCI data structure at data_offset; empty when they
// are not all within the bytes.
std::span<const std::uint8_t> pci_identifiers(std::span<const std::uint8_t> bytes, std::uint16_t data_offset);

// The 8-bit sum of the bytes.
std::uint8_t option_rom_sum(std::span<const std::uint8_t> bytes);
