#include "preparation/png_decoding.h"

#include <limits>
#include <string_view>

#ifdef QUILX_WITH_PNG
#include <cstdlib>

namespace {

// No block the decoder asks for is larger: the largest picture read (2^24 pixels of four 16-bit
// channels) needs 128 MiB for its inflated rows and as much for its pixels. A larger request
// comes from data that inflates beyond what the header's size needs, and fails the decoding.
constexpr std::size_t largest_decoder_block = std::size_t{256} << 20;

void* bounded_malloc(std::size_t size)
{
    return size <= largest_decoder_block ? std::malloc(size) : nullptr;
}

void* bounded_realloc(void* block, std::size_t size)
{
    return size <= largest_decoder_block ? std::realloc(block, size) : nullptr;
}

}  // namespace

#define STBI_MALLOC(size) bounded_malloc(size)
#define STBI_REALLOC(block, size) bounded_realloc(block, size)
#define STBI_FREE(block) std::free(block)
// Only the PNG reader, from memory, without the floating-point and file parts.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#endif

#ifdef QUILX_WITH_PNG

namespace {

constexpr int rgb_channels = 3;

std::uint8_t eight_bits_of(std::uint16_t value)
{
    constexpr std::uint32_t sixteen_bit_top = 0xFFFF;
    return static_cast<std::uint8_t>((value * 255u + sixteen_bit_top / 2) / sixteen_bit_top);
}

}  // namespace

bool png_pictures_read()
{
    return true;
}

std::optional<std::vector<std::uint8_t>> decode_png_rgb(std::span<const std::uint8_t> png, std::uint32_t width,
                                                        std::uint32_t height, std::string& failure)
{
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        failure = "the file is too large";
        return std::nullopt;
    }
    int decoded_width = 0;
    int decoded_height = 0;
    int channels = 0;
    int length = static_cast<int>(png.size());
    // 16-bit channels are taken to the nearest 8-bit value (the decoder's own 8-bit reading cuts
    // them down).
    bool sixteen_bits = stbi_is_16_bit_from_memory(png.data(), length) != 0;
    void* pixels = sixteen_bits ? static_cast<void*>(stbi_load_16_from_memory(png.data(), length, &decoded_width,
                                                                              &decoded_height, &channels, rgb_channels))
                                : static_cast<void*>(stbi_load_from_memory(png.data(), length, &decoded_width,
                                                                           &decoded_height, &channels, rgb_channels));
    if (pixels == nullptr) {
        std::string_view reason = stbi_failure_reason() != nullptr ? stbi_failure_reason() : "it is damaged";
        failure = reason == "outofmem" ? "its data inflates to more than its picture holds" : std::string(reason);
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> rgb;
    if (static_cast<std::uint32_t>(decoded_width) == width && static_cast<std::uint32_t>(decoded_height) == height) {
        std::size_t count = static_cast<std::size_t>(width) * height * rgb_channels;
        rgb.emplace(count);
        for (std::size_t i = 0; i < count; ++i) {
            (*rgb)[i] = sixteen_bits ? eight_bits_of(static_cast<const std::uint16_t*>(pixels)[i])
                                     : static_cast<const std::uint8_t*>(pixels)[i];
        }
    } else {
        failure = "it decodes to another size than its header gives";
    }
    stbi_image_free(pixels);
    return rgb;
}

#else

bool png_pictures_read()
{
    return false;
}

std::optional<std::vector<std::uint8_t>> decode_png_rgb(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                                        std::string& failure)
{
    failure = "this build has no PNG decoder";
    return std::nullopt;
}

#endif
