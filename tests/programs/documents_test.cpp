// What the README says of the programs and of the scripts beside them holds: what quilx without
// arguments prints, and the build folder the benchmark scripts look in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/component_kinds.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

std::string source_text(const std::string& name)
{
    Bytes bytes = read_file(std::string(QUILX_SOURCE_DIR) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

struct Documents : ScratchDirectory {};

// Where the usage summary leaves switches out, the README says it prints the main ones.
TEST_F(Documents, TheReadmeSaysWhichSwitchesQuilxWithoutArgumentsPrints)
{
    ProgramResult usage = run_quilx(dir, {});
    ASSERT_NE(usage.out.find("/vga"), std::string::npos) << usage.out;
    std::vector<std::string> left_out;
    for (const ComponentKind& kind : component_kinds) {
        std::string name(kind.option_switch);
        if (!name.empty() && usage.out.find(name) == std::string::npos) {
            left_out.push_back(name);
        }
    }
    const std::string readme = source_text("README.md");
    const std::string claim = "`quilx` without arguments prints ";
    std::size_t found = readme.find(claim);
    ASSERT_NE(found, std::string::npos);
    for (; found != std::string::npos; found = readme.find(claim, found + 1)) {
        std::string said = readme.substr(found + claim.size(), 20);
        SCOPED_TRACE(said);
        if (!left_out.empty()) {
            EXPECT_TRUE(said.starts_with("the main")) << left_out.size() << " switches are left out, " << left_out.front();
        }
    }
}

// The README says the bench/compare-* scripts look in build/bench, where the bench preset builds.
TEST_F(Documents, TheBenchScriptsLookInTheBenchBuild)
{
    int scripts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILX_SOURCE_DIR) + "/bench")) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("compare-")) {
            continue;
        }
        SCOPED_TRACE(name);
        ++scripts;
        std::string text = source_text("bench/" + name);
        EXPECT_EQ(text.find("build/release"), std::string::npos);
        bool bench = text.find("build/bench") != std::string::npos ||
                     text.find("\"build\", \"bench\"") != std::string::npos;
        EXPECT_TRUE(bench);
    }
    EXPECT_GE(scripts, 4);
    EXPECT_NE(source_text("README.md").find("into `build/bench`, where the `bench/compare-*` scripts look"),
              std::string::npos);
}

}  // namespace
