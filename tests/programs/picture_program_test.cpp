// Pictures through the real program: a logo saved by ImageMagick as a PNG file or in its default
// BMP forms (a version-5 header; RLE8 for 256 colours) leaves the image that its 40-byte,
// uncompressed BMP leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

struct PicturePrograms : ScratchDirectory {
    std::string convert = imagemagick_convert();

    void SetUp() override
    {
        ScratchDirectory::SetUp();
        if (convert.empty()) {
            GTEST_SKIP() << "ImageMagick's convert is not installed (Debian package imagemagick)";
        }
    }
    ProgramResult run_in(const std::string& folder, const std::string& program,
                         const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = path(folder);
        return run_program(program, arguments, options);
    }
    // The image after "quilx image.bin OPTION logo" in a folder of its own, with the picture
    // that convert writes from the source with the options, stored under the name "logo".
    Bytes image_with_logo(const std::string& folder, const std::string& option, const std::vector<std::string>& options,
                          const std::string& format, std::uint32_t header_bytes, std::uint32_t compression)
    {
        std::filesystem::create_directories(path(folder));
        std::filesystem::copy_file(path("sample.bin"), path(folder + "/image.bin"));
        std::vector<std::string> arguments{"../source.png"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(format + ":logo");
        EXPECT_EQ(run_in(folder, convert, arguments).exit_status, 0);
        Bytes picture = read_file(path(folder + "/logo"));
        if (header_bytes != 0) {  // a BMP of that header size and compression
            EXPECT_EQ(read_le32(picture.data() + 14), header_bytes);
            EXPECT_EQ(read_le32(picture.data() + 30), compression);
        }
        ProgramResult added = run_quilx(path(folder), {"/err", "image.bin", option, "logo"});
        EXPECT_EQ(added.exit_status, 0) << added.out << added.err;
        return read_file(path(folder + "/image.bin"));
    }
};

TEST_F(PicturePrograms, ImageMagickLogosLeaveTheImageOfTheirFortyByteBmp)
{
    ASSERT_EQ(run_program(QUILX_SAMPLE_BINARY, {path("sample.bin")}).exit_status, 0);
    // 200 colours over a picture narrower than the screen: centred, with the strip.
    std::string head = "P6 61 37 255\n";
    Bytes source(head.begin(), head.end());
    for (std::uint32_t i = 0; i < 61 * 37; ++i) {
        std::uint32_t c = i * 7 % 200;
        source.insert(source.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                                     static_cast<std::uint8_t>(c * 3 % 256)});
    }
    write_file(path("source.ppm"), source);
    // Every form is written from one palette picture: ImageMagick's own palette reduction of
    // the true-colour source would move some colours.
    ASSERT_EQ(run_in("", convert, {"source.ppm", "PNG8:source.png"}).exit_status, 0);
    for (const char* option : {"/logo", "/epa"}) {
        SCOPED_TRACE(option);
        std::string o = std::string(option).substr(1);
        Bytes expected = image_with_logo(o + "-reference", option, {"-compress", "None"}, "BMP3", 40, 0);
        EXPECT_NE(expected, read_file(path("sample.bin")));
        EXPECT_EQ(image_with_logo(o + "-png", option, {}, "PNG8", 0, 0), expected);
        EXPECT_EQ(image_with_logo(o + "-rle8", option, {}, "BMP3", 40, 1), expected);
        EXPECT_EQ(image_with_logo(o + "-v5", option, {}, "BMP", 124, 1), expected);
    }
}

}  // namespace
