// A name stored in an image is used only by its last path component, whatever the host's
// separators and drive letters.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"

namespace {

TEST(LocalFileName, OnlyTheLastComponentOfAStoredNameIsUsed)
{
    struct Case {
        const char* stored;
        std::optional<std::string> local;
    };
    const Case cases[] = {
        {"logo.bmp", "logo.bmp"},
        {"C:\\x\\y.bin", "y.bin"},
        {"C:y.bin", "y.bin"},
        {"\\\\server\\share\\vga.rom", "vga.rom"},
        {"../../etc/passwd", "passwd"},
        {"a/b\\c.bin", "c.bin"},
        {"/abs/path.bin", "path.bin"},
        {"", std::nullopt},
        {"C:", std::nullopt},
        {"dir\\", std::nullopt},
        {".", std::nullopt},
        {"x\\..", std::nullopt},
        {"D:..", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(local_file_name(c.stored), c.local);
    }
}

}  // namespace
