#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/option_rom.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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
