// The header of a PC option ROM, as a slot member's expansion and the boot-block VGA area hold
// one: the signature 0x55 0xAA, the length byte (in 512-byte blocks), the pointer at 0x18 to the
// PCI data structure, whose vendor and device identifiers stand 4 bytes into it, the pointer at
// 0x1A to the PnP header, and the 8-bit sum of the ROM's bytes, which is 0 for a sound ROM. The
// identity of a ROM (every PCI image of it, its product name) and its faults are read here for
// the reports, the checks and the adds alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// An add compares the first 32 KiB of option ROMs: a PCI ROM replaces the slot member whose
// identifiers, read there, are its own.
inline constexpr std::size_t option_rom_compared_size = 32768;

// The vendor and device identifiers as an add compares them: at the PCI data pointer, within
// the first option_rom_compared_size bytes; empty when they lie outside.
std::span<const std::uint8_t> compared_pci_identifiers(std::span<const std::uint8_t> bytes);

// The 8-bit sum of the bytes.
std::uint8_t option_rom_sum(std::span<const std::uint8_t> bytes);

// The facts of one image of a ROM's PCI data structure chain ("PCIR" at the image's pointer):
// a ROM holds several images back to back (a legacy one and an EFI one, say), each its own
// 0x55 0xAA header, each image length (in 512-byte blocks) leading to the next until the one
// whose indicator says it is the last.
struct PciRomImage {
    std::uint32_t offset = 0;  // where the image begins in the ROM
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::uint32_t class_code = 0;  // base class, subclass and interface, 24 bits
    std::uint8_t code_type = 0;    // 0 PC-AT legacy, 3 EFI
    std::uint32_t length = 0;      // the image length the structure gives, in bytes
    bool last = false;             // bit 7 of the indicator
};

// An option ROM as its bytes describe it. sum is taken over the length the length byte gives
// (over the bytes held when fewer): 0 for a sound ROM.
struct OptionRomIdentity {
    bool signature = false;
    std::uint32_t length = 0;  // from the length byte
    std::uint32_t held = 0;    // the bytes there are
    std::uint8_t sum = 0;
    std::vector<PciRomImage> pci_images;  // empty without a PCI data structure
    std::string product_name;             // from the PnP header, where there is one
};

// What is read from bytes, whatever they hold: every field read within them.
OptionRomIdentity option_rom_identity(std::span<const std::uint8_t> bytes);

// The ROM's faults as words ("its length byte says 75264 bytes, 30000 are there", "its bytes sum
// to 0x12, not 0", ...); empty for a sound ROM. pci_expected asks for a PCI data structure too.
std::vector<std::string> option_rom_faults(const OptionRomIdentity& rom, bool pci_expected);

// "8086:100e" of the first PCI image; empty without one.
std::string pci_identifier_text(const OptionRomIdentity& rom);
// "020000" (base class, subclass, interface) of the first PCI image; empty without one.
std::string pci_class_code_text(const OptionRomIdentity& rom);

// The header sum of a member header (bytes from its first byte, header_size + 2 of them) with
// its load_offset read as 0: the sum an ISA ROM's member keeps when it is added with an address
// of its own, which is stamped into load_offset after the sum was taken over the header as it
// was made.
std::uint8_t header_sum_without_load_offset(std::span<const std::uint8_t> header);
