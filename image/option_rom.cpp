#include "image/option_rom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    // A length byte of 0x40 gives 0x8000 bytes; a byte of 0 gives a length of 0, not an empty
    // result.
    return bytes[option_rom_length_byte] * option_rom_block_size;
}

std::uint16_t pci_data_offset(std::span<const std::uint8_t> bytes)
{
    // A result of 0 can also be the stored pointer, so a caller should test for it before passing
    // it to pci_identifiers, which would take bytes 4 to 7 of the ROM.
    return bytes.size() >= pci_data_pointer_offset + 2 ? read_le16(bytes.data() + pci_data_pointer_offset) : 0;
}

std::span<const std::uint8_t> pci_identifiers(std::span<const std::uint8_t> bytes, std::uint16_t data_offset)
{
    std::size_t at = static_cast<std::size_t>(data_offset) + pci_identifiers_offset;
    return at + pci_identifiers_size <= bytes.size() ? bytes.subspan(at, pci_identifiers_size)
                                                     : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> compared_pci_identifiers(std::span<const std::uint8_t> bytes)
{
    std::span<const std::uint8_t> compared = bytes.first(std::min(bytes.size(), option_rom_compared_size));
    return pci_identifiers(compared, pci_data_offset(compared));
}

std::uint8_t option_rom_sum(std::span<const std::uint8_t> bytes)
{
    return header_checksum(bytes.data(), bytes.size());
}

namespace {

// The PCI data structure: its signature, and the fields read from it.
constexpr char pci_signature[] = "PCIR";
constexpr std::size_t pci_signature_size = 4;
constexpr std::size_t pci_vendor_field = pci_identifiers_offset;
constexpr std::size_t pci_device_field = pci_identifiers_offset + 2;
constexpr std::size_t pci_class_field = 0x0D;  // three bytes, interface first
constexpr std::size_t pci_image_length_field = 0x10;
constexpr std::size_t pci_code_type_field = 0x14;
constexpr std::size_t pci_indicator_field = 0x15;
constexpr std::size_t pci_fields_size = 0x16;
constexpr std::uint8_t pci_last_image_bit = 0x80;
constexpr std::uint8_t efi_code_type = 3;

// The PnP expansion header: its pointer in the ROM header, its signature and the pointer (from
// the start of the ROM) to the product name.
constexpr std::size_t pnp_pointer_offset = 0x1A;
constexpr char pnp_signature[] = "$PnP";
constexpr std::size_t pnp_product_name_field = 0x10;
constexpr std::size_t product_name_limit = 80;

template <typename... Values>
std::string words(const char* format, Values... values)
{
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

bool holds_text_at(std::span<const std::uint8_t> bytes, std::size_t at, const char* text, std::size_t size)
{
    return at <= bytes.size() && bytes.size() - at >= size && std::memcmp(bytes.data() + at, text, size) == 0;
}

// The image of the PCI data structure chain that begins at offset; nothing when there is none.
std::optional<PciRomImage> pci_image_at(std::span<const std::uint8_t> rom, std::size_t offset)
{
    std::span<const std::uint8_t> image = rom.subspan(offset);
    if (!starts_with_option_rom_signature(image)) {
        return std::nullopt;
    }
    std::size_t at = pci_data_offset(image);
    if (at == 0 || !holds_text_at(image, at, pci_signature, pci_signature_size) ||
        image.size() - at < pci_fields_size) {
        return std::nullopt;
    }
    const std::uint8_t* fields = image.data() + at;
    PciRomImage found;
    found.offset = static_cast<std::uint32_t>(offset);
    found.vendor = read_le16(fields + pci_vendor_field);
    found.device = read_le16(fields + pci_device_field);
    found.class_code = static_cast<std::uint32_t>(fields[pci_class_field]) |
                       static_cast<std::uint32_t>(fields[pci_class_field + 1]) << 8 |
                       static_cast<std::uint32_t>(fields[pci_class_field + 2]) << 16;
    found.length = read_le16(fields + pci_image_length_field) * option_rom_block_size;
    found.code_type = fields[pci_code_type_field];
    found.last = (fields[pci_indicator_field] & pci_last_image_bit) != 0;
    return found;
}

// Every image is further on than the one before (a length of 0 ends the chain): the walk ends.
std::vector<PciRomImage> pci_images_of(std::span<const std::uint8_t> rom)
{
    std::vector<PciRomImage> images;
    std::size_t offset = 0;
    while (offset < rom.size()) {
        std::optional<PciRomImage> image = pci_image_at(rom, offset);
        if (!image) {
            break;
        }
        images.push_back(*image);
        if (image->last || image->length == 0) {
            break;
        }
        offset += image->length;
    }
    return images;
}

std::string product_name_of(std::span<const std::uint8_t> rom)
{
    if (rom.size() < pnp_pointer_offset + 2) {
        return {};
    }
    std::size_t header = read_le16(rom.data() + pnp_pointer_offset);
    if (header == 0 || !holds_text_at(rom, header, pnp_signature, 4) ||
        rom.size() - header < pnp_product_name_field + 2) {
        return {};
    }
    std::size_t at = read_le16(rom.data() + header + pnp_product_name_field);
    std::string name;
    for (; at != 0 && at < rom.size() && rom[at] != 0 && name.size() < product_name_limit; ++at) {
        name += rom[at] >= 0x20 && rom[at] < 0x7F ? static_cast<char>(rom[at]) : '?';
    }
    return name;
}

}  // namespace

OptionRomIdentity option_rom_identity(std::span<const std::uint8_t> bytes)
{
    OptionRomIdentity rom;
    rom.signature = starts_with_option_rom_signature(bytes);
    rom.held = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    rom.length = option_rom_length(bytes).value_or(0);
    rom.sum = option_rom_sum(bytes.first(std::min<std::size_t>(rom.length, bytes.size())));
    if (rom.signature) {
        rom.pci_images = pci_images_of(bytes);
        rom.product_name = product_name_of(bytes);
    }
    return rom;
}

std::vector<std::string> option_rom_faults(const OptionRomIdentity& rom, bool pci_expected)
{
    std::vector<std::string> faults;
    if (!rom.signature) {
        faults.push_back("it does not begin with 0x55 0xAA");
        return faults;
    }
    if (rom.length == 0) {
        faults.push_back("its length byte is 0");
    } else if (rom.length > rom.held) {
        faults.push_back(words("its length byte says %u bytes, only %u are there", rom.length, rom.held));
    }
    // The 8-bit sum is a rule of legacy code; an EFI image has none.
    bool efi_only = !rom.pci_images.empty() && rom.pci_images.front().code_type == efi_code_type;
    if (rom.sum != 0 && !efi_only) {
        faults.push_back(words("its bytes sum to 0x%02X, not 0", rom.sum));
    }
    if (pci_expected && rom.pci_images.empty()) {
        faults.push_back("it holds no PCI data structure");
    }
    for (const PciRomImage& image : rom.pci_images) {
        if (static_cast<std::uint64_t>(image.offset) + image.length > rom.held) {
            faults.push_back(words("its PCI image at 0x%X says %u bytes, past the end of the %u there are",
                                   image.offset, image.length, rom.held));
        }
    }
    return faults;
}

std::string pci_identifier_text(const OptionRomIdentity& rom)
{
    if (rom.pci_images.empty()) {
        return {};
    }
    return words("%04x:%04x", rom.pci_images.front().vendor, rom.pci_images.front().device);
}

std::string pci_class_code_text(const OptionRomIdentity& rom)
{
    return rom.pci_images.empty() ? std::string() : words("%06X", rom.pci_images.front().class_code);
}

std::uint8_t header_sum_without_load_offset(std::span<const std::uint8_t> header)
{
    if (header.size() <= member_field::method) {
        return 0;
    }
    std::uint8_t sum = header_checksum(header.data() + member_field::method, header.size() - member_field::method);
    for (std::size_t at = member_field::load_offset; at < member_field::load_offset + 2 && at < header.size(); ++at) {
        sum = static_cast<std::uint8_t>(sum - header[at]);
    }
    return sum;
}
