// The first command of the README: the release preset configures and builds the programs with a
// compiler and CMake alone (the test, benchmark and JSON packages hidden from it, no warning taken
// for an error), and the programs it builds list the sample image. Without the JSON library the
// folder features are left out: no quilx-build, and quilx-inspect's --unpack and --diff say so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

struct ReleaseBuild : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder)
    {
        RunOptions options;
        options.working_directory = folder;
        return run_program(program, arguments, options);
    }
};

TEST_F(ReleaseBuild, NeedsOnlyACompilerAndCMake)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "builds the Linux programs; the Windows ones come from the windows preset";
    }
    std::string build = path("build");
    ProgramResult configured = run(QUILX_CMAKE_COMMAND,
                                   {"--preset", "release", "-B", build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                                    "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
                                    "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON",
                                    "-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"},
                                   QUILX_SOURCE_DIR);
    ASSERT_EQ(configured.exit_status, 0) << configured.out << configured.err;
    EXPECT_NE(configured.out.find("quilx-build and quilx-inspect --unpack and --diff are left out (package "
                                  "nlohmann-json3-dev brings them)"),
              std::string::npos)
        << configured.out;
    Bytes cache_bytes = read_file(build + "/CMakeCache.txt");
    std::string cache(cache_bytes.begin(), cache_bytes.end());
    for (const std::string entry : {"QUILX_WERROR:BOOL=OFF", "QUILX_BUILD_BENCH:BOOL=OFF", "QUILX_BUILD_TESTS:BOOL=OFF",
                                    "CMAKE_GENERATOR:INTERNAL=Unix Makefiles"}) {
        EXPECT_NE(cache.find("\n" + entry + "\n"), std::string::npos) << entry;
    }

    ProgramResult built = run(QUILX_CMAKE_COMMAND, {"--build", build, "--parallel", "2"}, QUILX_SOURCE_DIR);
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    ProgramResult sample = run(build + "/quilx-sample", {"sample.bin"}, dir);
    ASSERT_EQ(sample.exit_status, 0) << sample.err;
    ProgramResult listed = run(build + "/quilx", {"sample.bin", "/d"}, dir);
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_NE(listed.out.find("  0. System BIOS "), std::string::npos) << listed.out;

    EXPECT_FALSE(path_exists(build + "/quilx-build"));
    for (const std::string mode : {"--unpack", "--diff"}) {
        ProgramResult refused = run(build + "/quilx-inspect", {mode, "other", "sample.bin"}, dir);
        EXPECT_EQ(refused.exit_status, 2) << mode;
        EXPECT_EQ(refused.out, "") << mode;
        EXPECT_EQ(refused.err, "quilx-inspect: " + mode + " needs a build with the JSON library (nlohmann-json3-dev)\n");
    }
    EXPECT_FALSE(path_exists(path("other"))) << "--unpack made its folder";

    // Hardened as Debian builds its programs: its package gives lintian not even an information tag.
    if (!path_exists("/usr/bin/lintian") || !path_exists("/usr/bin/dpkg-deb")) {
        GTEST_SKIP() << "lintian or dpkg-deb is missing (scripts/install-deps installs them)";
    }
    ProgramResult packed = run(QUILX_CPACK_COMMAND, {"-G", "DEB", "--config", build + "/CPackConfig.cmake", "-B", path("packages")}, dir);
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    std::vector<std::string> debs;
    for (const std::string& name : directory_entries(path("packages"))) {
        if (name.ends_with(".deb")) {
            debs.push_back(path("packages/" + name));
        }
    }
    ASSERT_EQ(debs.size(), 1u) << packed.out;
    ProgramResult information = run("/usr/bin/lintian", {"--no-cfg", "-I", debs.front()}, dir);
    EXPECT_EQ(information.exit_status, 0) << information.err;
    EXPECT_EQ(information.out, "");
}

}  // namespace
