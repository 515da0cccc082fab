// The option ROM reader on small ROMs made to show each edge: a chain of PCI images walked to
// its last (and no further than the bytes), an EFI image without the legacy sum, the PnP
// product name, and the faults of a damaged ROM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/option_rom.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"

namespace {

// Sets the PCI data structure of the image at start (made by make_option_rom, its structure at
// 0x1C) to the image length and indicator given.
void set_image(Bytes& rom, std::size_t start, std::uint16_t blocks, bool last, std::uint8_t code_type = 0)
{
    std::uint8_t* pcir = rom.data() + start + 0x1C;
    write_le16(pcir + 0x10, blocks);
    pcir[0x14] = code_type;
    pcir[0x15] = last ? 0x80 : 0;
}

// Makes the first length bytes sum to 0 again, through their last byte.
void reseal(Bytes& rom, std::size_t length)
{
    rom[length - 1] = 0;
    rom[length - 1] = static_cast<std::uint8_t>(0x100 - option_rom_sum(std::span(rom).first(length)));
}

Bytes two_images(std::uint16_t second_blocks)
{
    Bytes rom = make_option_rom(2, 0x8086, 0x100E, 3);
    Bytes second = make_option_rom(2, 0x8086, 0x100E, 4);
    rom.insert(rom.end(), second.begin(), second.end());
    set_image(rom, 0, 2, false);
    set_image(rom, 1024, second_blocks, true, 3);
    reseal(rom, 1024);
    return rom;
}

std::string faults_text(const Bytes& rom, bool pci_expected)
{
    std::string text;
    for (const std::string& fault : option_rom_faults(option_rom_identity(rom), pci_expected)) {
        text += fault + "|";
    }
    return text;
}

TEST(OptionRom, EveryImageOfTheChainIsReadAndNoneBeyondTheBytes)
{
    OptionRomIdentity rom = option_rom_identity(two_images(2));
    ASSERT_EQ(rom.pci_images.size(), 2u);
    EXPECT_EQ(rom.pci_images[1].offset, 1024u);
    EXPECT_EQ(rom.pci_images[1].code_type, 3);
    EXPECT_TRUE(rom.pci_images[1].last);
    EXPECT_EQ(pci_identifier_text(rom), "8086:100e");
    EXPECT_EQ(faults_text(two_images(2), true), "");

    // A first image that is not the last but whose length leads past the bytes, or is 0: the walk
    // stops there.
    for (std::uint16_t blocks : {std::uint16_t{0}, std::uint16_t{9}}) {
        Bytes rom_bytes = make_option_rom(2);
        set_image(rom_bytes, 0, blocks, false);
        reseal(rom_bytes, rom_bytes.size());
        EXPECT_EQ(option_rom_identity(rom_bytes).pci_images.size(), 1u) << blocks;
    }
    EXPECT_EQ(faults_text(two_images(5), true),
              "its PCI image at 0x400 says 2560 bytes, past the end of the 2048 there are|");
}

TEST(OptionRom, TheFaultsOfADamagedRom)
{
    Bytes sound = make_option_rom(4);
    Bytes changed = sound;
    changed[100] = static_cast<std::uint8_t>(changed[100] + 3);
    Bytes no_pcir = sound;
    std::memcpy(no_pcir.data() + 0x1C, "PCIX", 4);
    no_pcir.back() = static_cast<std::uint8_t>(no_pcir.back() + 'R' - 'X');
    Bytes efi_only = sound;
    set_image(efi_only, 0, 4, true, 3);  // its sum no longer 0, which an EFI image needs not be
    const struct {
        const char* what;
        Bytes rom;
        bool pci_expected;
        std::string faults;
    } cases[] = {
        {"sound", sound, true, ""},
        {"one byte changed", changed, false, "its bytes sum to 0x03, not 0|"},
        {"no PCI data structure, asked for", no_pcir, true, "it holds no PCI data structure|"},
        {"no PCI data structure, ISA", no_pcir, false, ""},
        {"EFI image", efi_only, true, ""},
        {"no signature", Bytes(16, 0), false, "it does not begin with 0x55 0xAA|"},
        {"length byte 0", Bytes{0x55, 0xAA, 0, 0}, false, "its length byte is 0|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(faults_text(c.rom, c.pci_expected), c.faults) << c.what;
    }
    // Cut short: its length, then its sum over what there is, then its PCI image.
    std::string cut = faults_text(Bytes(sound.begin(), sound.begin() + 1000), false);
    EXPECT_TRUE(cut.starts_with("its length byte says 2048 bytes, only 1000 are there|its bytes sum to 0x")) << cut;
    EXPECT_TRUE(cut.ends_with(", not 0|its PCI image at 0x0 says 2048 bytes, past the end of the 1000 there are|"))
        << cut;
}

TEST(OptionRom, TheProductNameComesFromThePnpHeader)
{
    Bytes rom = make_option_rom(2);
    write_le16(rom.data() + 0x1A, 0x40);
    std::memcpy(rom.data() + 0x40, "$PnP", 4);
    write_le16(rom.data() + 0x40 + 0x10, 0x80);
    const std::uint8_t name[] = {'N', 'e', 't', 0x01, 'B', 'o', 'o', 't', 0};
    std::memcpy(rom.data() + 0x80, name, sizeof name);
    EXPECT_EQ(option_rom_identity(rom).product_name, "Net?Boot");
    // A pointer past the bytes names nothing.
    write_le16(rom.data() + 0x40 + 0x10, 0xFFFF);
    EXPECT_EQ(option_rom_identity(rom).product_name, "");
    write_le16(rom.data() + 0x1A, 0xFFF0);
    EXPECT_EQ(option_rom_identity(rom).product_name, "");
}

// The header writer's fields are those the readers take: signature, length byte, PCI pointer.
TEST(OptionRomHeader, WrittenFieldsAreReadBack)
{
    Bytes rom(32 * 512, 0);
    ASSERT_TRUE(write_option_rom_header(rom, 32, 0x1C));
    EXPECT_EQ(rom[0], 0x55);
    EXPECT_EQ(rom[1], 0xAA);
    EXPECT_TRUE(starts_with_option_rom_signature(rom));
    EXPECT_EQ(option_rom_length(rom), 32u * 512);
    EXPECT_EQ(pci_data_offset(rom), 0x1C);
    EXPECT_EQ(rom[0x1A], 0) << "nothing is written past the pointer";
}

// Bytes too short for the pointer take no header; the signature test needs both bytes.
TEST(OptionRomHeader, ShortBytesTakeNoHeaderAndHaveNoSignature)
{
    Bytes short_rom(0x19, 0);
    EXPECT_FALSE(write_option_rom_header(short_rom, 1, 0x1C));
    EXPECT_EQ(short_rom, Bytes(0x19, 0));

    struct Case {
        Bytes bytes;
        bool signature;
    };
    const Case cases[] = {
        {{}, false}, {{0x55}, false}, {{0x55, 0xAA}, true}, {{0xAA, 0x55}, false}, {{0x55, 0xAB, 0x01}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(starts_with_option_rom_signature(c.bytes), c.signature) << c.bytes.size();
    }
}

}  // namespace
