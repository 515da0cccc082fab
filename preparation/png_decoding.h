// The PNG decoder that the picture reading uses: the header-only stb_image (Debian's libstb-dev)
// when the build found it, limited to PNG; without it no PNG file is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Whether this build decodes PNG files.
bool png_pictures_read();

// The pixels of a PNG file of width by height pixels (as its header says), 3 bytes each (red,
// green, blue; alpha dropped, 16-bit channels taken to 8), top row first; nothing when it cannot
// be decoded or decodes to another size (failure says why).
std::optional<std::vector<std::uint8_t>> decode_png_rgb(std::span<const std::uint8_t> png, std::uint32_t width,
                                                        std::uint32_t height, std::string& failure);
