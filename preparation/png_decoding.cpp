#include "preparation/png_decoding.h"

#include <limits>

#ifdef QUILX_WITH_PNG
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
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &decoded_width, &decoded_height,
                                            &channels, rgb_channels);
    if (pixels == nullptr) {
        failure = stbi_failure_reason() != nullptr ? stbi_failure_reason() : "it is damaged";
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> rgb;
    if (static_cast<std::uint32_t>(decoded_width) == width && static_cast<std::uint32_t>(decoded_height) == height) {
        std::size_t count = static_cast<std::size_t>(width) * height * rgb_channels;
        rgb.emplace(pixels, pixels + count);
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
