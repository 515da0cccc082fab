// The --map picture in a real browser: headless Chromium draws it (the screenshot is no blank
// page: many pixels off the background, in several colours) and reads it (the labels of every
// member, the free space, the reserve, the boot block and the microcode area are in its DOM).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "image/checksums.h"
#include "platform/byte_order.h"
#include "support/fixtures.h"
#include "support/microcode_fixtures.h"
#include "support/run_program.h"

namespace {

std::string find_on_path(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const std::string& name : names) {
            std::string candidate = folder + "/" + name;
            if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB per pixel
};

std::uint8_t paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// An 8-bit RGB or RGBA PNG, unfiltered; nothing for any other file.
std::optional<Pixels> decode_png(const Bytes& file)
{
    static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        return std::nullopt;
    }
    Pixels pixels;
    unsigned channels = 0;
    Bytes compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        std::uint32_t length =
            static_cast<std::uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        std::string type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const std::uint8_t* data = file.data() + at + 8;
        if (at + 12 + length > file.size()) {
            return std::nullopt;
        }
        if (type == "IHDR") {
            pixels.width = static_cast<std::uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
            pixels.height = static_cast<std::uint32_t>(data[4] << 24 | data[5] << 16 | data[6] << 8 | data[7]);
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[12] != 0) {
                return std::nullopt;
            }
            channels = data[9] == 2 ? 3 : 4;
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    std::size_t stride = static_cast<std::size_t>(pixels.width) * channels;
    Bytes raw((stride + 1) * pixels.height);
    uLongf raw_size = raw.size();
    if (channels == 0 || uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()) != Z_OK ||
        raw_size != raw.size()) {
        return std::nullopt;
    }
    Bytes previous(stride, 0);
    Bytes row(stride);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        const std::uint8_t* line = raw.data() + y * (stride + 1);
        for (std::size_t i = 0; i < stride; ++i) {
            int a = i >= channels ? row[i - channels] : 0;
            int b = previous[i];
            int c = i >= channels ? previous[i - channels] : 0;
            int predictor[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            if (line[0] > 4) {
                return std::nullopt;
            }
            row[i] = static_cast<std::uint8_t>(line[1 + i] + predictor[line[0]]);
        }
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            const std::uint8_t* p = row.data() + x * channels;
            pixels.rgb.push_back(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
        previous = row;
    }
    return pixels;
}

struct SpaceMapInBrowser : ScratchDirectory {
    std::string chromium;

    void SetUp() override
    {
        ScratchDirectory::SetUp();
        chromium = find_on_path({"chromium", "chromium-browser"});
    }

    ProgramResult browse(const std::vector<std::string>& what)
    {
        std::vector<std::string> arguments = {"120",
                                              chromium,
                                              "--headless",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--disable-background-networking",
                                              "--disable-component-update",
                                              "--disable-sync",
                                              "--user-data-dir=" + path("profile")};
        if (geteuid() == 0) {
            arguments.push_back("--no-sandbox");
        }
        arguments.insert(arguments.end(), what.begin(), what.end());
        RunOptions options;
        options.working_directory = dir;
        options.environment = {"HOME=" + dir};
        return run_program("/usr/bin/timeout", arguments, options);
    }
};

// A 512 KiB image: three members, one of them damaged, a microcode area in the boot block.
Bytes mapped_image()
{
    Bytes image = image_large(0x80000, 0x40000, 0x6000, 0xC000);
    put_boot_marker(image, 0x7F800, 0x6000, 0xC000, 0xE807);
    std::uint32_t p = put_member(image, 0x50000, make_stored_member(0x4000, 0x6000, "logo.bmp", 4));
    std::uint32_t damaged = p;
    p = put_member(image, p, make_stored_member(0x4080, 0x8000, "vga-card.rom", 5));
    put_member(image, p, make_stored_member(0x4012, 0x3000, "oem-code.bin", 6));
    image[damaged + 200] ^= 0x01;
    put_bytes(image, 0x7E800, processor_record(0x10, 0x11, 0x0611));
    ImageLayout layout;
    find_image_layout(image, layout);
    fix_image_checksums(image, layout);
    return image;
}

TEST_F(SpaceMapInBrowser, TheMapIsDrawnAndItsLabelsAreInTheDocument)
{
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not on PATH (scripts/install-deps installs the Debian package chromium)";
    }
    write_file(path("image.bin"), mapped_image());
    RunOptions options;
    options.working_directory = dir;
    ProgramResult mapped = run_program(QUILX_INSPECT_BINARY, {"--map", "map.svg", "image.bin"}, options);
    ASSERT_EQ(mapped.exit_status, 0) << mapped.err;
    std::string page = "file://" + path("map.svg");

    ProgramResult shot = browse({"--window-size=1280,900", "--screenshot=" + path("map.png"), page});
    ASSERT_EQ(shot.exit_status, 0) << shot.err;
    std::optional<Pixels> pixels = decode_png(read_file(path("map.png")));
    ASSERT_TRUE(pixels.has_value()) << "the screenshot is no 8-bit RGB(A) PNG";
    EXPECT_EQ(pixels->width, 1280u);
    std::uint32_t background = pixels->rgb.front();
    std::size_t drawn = 0;
    std::set<std::uint32_t> colours;
    for (std::uint32_t rgb : pixels->rgb) {
        drawn += rgb != background ? 1 : 0;
        colours.insert(rgb);
    }
    EXPECT_GT(drawn, pixels->rgb.size() / 50) << "the screenshot is (almost) blank";
    EXPECT_GT(colours.size(), 8u);

    ProgramResult dom = browse({"--dump-dom", page});
    ASSERT_EQ(dom.exit_status, 0) << dom.err;
    for (const std::string label :
         {"#1 LOGO BitMap", "logo.bmp", "#2 VGA ROM[1]", "vga-card.rom", "has problems", "#3 OEM0 CODE", "oem-code.bin",
          "#0 System BIOS", "free space", "reserve", "boot block", "microcode area", "data CRC 0x"}) {
        EXPECT_NE(dom.out.find(label), std::string::npos) << label;
    }
}

}  // namespace
