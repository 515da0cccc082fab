/*
 * Lays four members back to back from 0x10000, each starting where put_member says the previous
 * one ended, and separately overwrites randomly chosen bytes of such an image using the caller's
 * engine.
 */
#include "support/damaged_images.h"

#include "support/chain_fixtures.h"

Bytes undamaged_corpus_image()
{
    Bytes image = small_image(0xF000, 0xA000);
    std::uint32_t p = 0x10000;
    p = put_member(image, p, make_member({0x4080, 0, "vga.rom", make_option_rom(4), "-lh0-", 0, std::nullopt}));
    p = put_member(image, p, make_stored_member(0x4000, 0x300, "logo.bmp", 2));
    p = put_member(image, p, make_stored_member(0x4001, 0x1000, "cpu.bin", 3));
    put_member(image, p, make_stored_member(0x40A0, 0x200, "isa.rom", 4));
    return image;
}

void damage_corpus_image(Bytes& image, std::mt19937& random)
{
    auto below = [&random](std::uint32_t limit) { return static_cast<std::uint32_t>(random() % limit); };
    for (std::uint32_t n = 1 + below(24); n > 0; --n) {
        std::uint32_t at = 0;
        switch (below(3)) {
        case 0:
            // This range holds the first three headers. The fourth member starts beyond 0x11B00,
            // since the data before it alone takes 0x800 + 0x300 + 0x1000 bytes.
            at = 0x10000 + below(0x1800);
            break;
        case 1:
            at = 0x10000 + fixture_marker_distance + below(marker_record_length);
            break;
        default:
            at = below(static_cast<std::uint32_t>(image.size()));
            break;
        }
        image[at] = static_cast<std::uint8_t>(below(256));
    }
}
