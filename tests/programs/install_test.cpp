// What "cmake --install" and CPack make of the build: the stripped programs under bin, the
// compressed manual pages under share/man/man1 and the bash completion of the prefix, programs
// that run from there, and a Debian package that lintian accepts and a zip that hold them.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// Both tests loop over this list: a program added here must also have its completion file, a
// mention in the changelog and a word in the package description. Its page goes in the list below.
const std::vector<std::string> installed_programs = {"quilx", "quilx-member", "quilx-sample", "quilx-inspect",
                                                      "quilx-build"};
const std::vector<std::string> installed_pages = {"quilx.1", "quilx-member.1", "quilx-sample.1", "quilx-inspect.1",
                                                   "quilx-build.1"};
const std::vector<std::string> packaged_documents = {"/usr/share/doc/quilx/copyright",
                                                     "/usr/share/doc/quilx/changelog.gz"};
// Kept absolute and with a closing slash, so that the install root or the "." of a package listing
// can go in front and a program's name behind.
const std::string completion_folder = "/usr/share/bash-completion/completions/";

// Runs the tools in the scratch folder, so that what they install, pack or generate under relative
// names stays there.
struct Installation : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      std::vector<std::string> environment = {})
    {
        RunOptions options;
        options.working_directory = dir;
        options.environment = std::move(environment);
        return run_program(program, arguments, options);
    }

    // The bytes that gzip -d makes of a file.
    std::string gunzipped(const std::string& file)
    {
        // With -c the result goes to standard output and the .gz file stays as it is.
        ProgramResult result = run("/bin/gzip", {"-dc", file});
        EXPECT_EQ(result.exit_status, 0) << file << ": " << result.err;
        return result.out;
    }

    // The names of the files of kind suffix in the folder.
    std::vector<std::string> files_ending_with(const std::string& folder, const std::string& suffix)
    {
        std::vector<std::string> found;
        for (const std::string& name : directory_entries(folder)) {
            // The strict ">" leaves out a file named just ".deb" and also keeps the subtraction
            // from wrapping below zero for names shorter than the suffix.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(folder + "/" + name);
            }
        }
        return found;
    }
};

TEST_F(Installation, TheProgramsAndPagesLandUnderThePrefixAndRunFromThere)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "installs and packs the Linux programs of this build; the Windows zip is checked by WindowsZip";
    }
    std::string root = path("root");
    // DESTDIR goes in front of the prefix: /usr/bin/quilx lands in root/usr/bin/quilx, so the real
    // /usr is untouched while the prefix remains the one a package uses.
    ProgramResult installed =
        run(QUILX_CMAKE_COMMAND, {"--install", QUILX_BUILD_DIR, "--prefix", "/usr", "--strip"}, {"DESTDIR=" + root});
    ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
    for (const std::string& program : installed_programs) {
        SCOPED_TRACE(program);
        ProgramResult version = run(root + "/usr/bin/" + program, {"--version"});
        EXPECT_EQ(version.exit_status, 0);
        EXPECT_EQ(version.out, program + " " QUILX_PROJECT_VERSION "\n");
        // Stripped: no symbol table is left (its section's name goes with it).
        Bytes binary = read_file(root + "/usr/bin/" + program);
        EXPECT_EQ(std::string(binary.begin(), binary.end()).find(".symtab"), std::string::npos);
        // Every program has a completion file under its own name, and all of them hold the bytes
        // of the one script in the source tree.
        EXPECT_EQ(read_file(root + completion_folder + program),
                  read_file(std::string(QUILX_SOURCE_DIR) + "/packaging/quilx.bash-completion"));
    }
    for (const std::string& page : installed_pages) {
        SCOPED_TRACE(page);
        Bytes source = read_file(std::string(QUILX_SOURCE_DIR) + "/man/" + page);
        // An empty source page would match an empty installed one, so the comparison below needs
        // this first.
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(gunzipped(root + "/usr/share/man/man1/" + page + ".gz"), std::string(source.begin(), source.end()));
    }
    EXPECT_NE(read_file(root + packaged_documents[0]), Bytes{});
    std::string changelog = gunzipped(root + packaged_documents[1]);
    // A Debian changelog has its newest entry on top, so this fails when the project's version is
    // raised without a new entry.
    EXPECT_TRUE(changelog.starts_with("quilx (" QUILX_PROJECT_VERSION ") "));
    for (const std::string& program : installed_programs) {
        // The comma keeps "quilx" from being found inside "quilx-member,". Each name must
        // therefore be followed directly by a comma somewhere in the changelog, the last of a list
        // included.
        EXPECT_NE(changelog.find(program + ","), std::string::npos) << program << " in the changelog:\n" << changelog;
    }

    // The installed programs have to work together: one makes an image and the other lists it.
    ProgramResult sample = run(root + "/usr/bin/quilx-sample", {"sample.bin"});
    ASSERT_EQ(sample.exit_status, 0) << sample.err;
    ProgramResult listed = run(root + "/usr/bin/quilx", {"sample.bin", "/d"});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_NE(listed.out.find("  0. System BIOS "), std::string::npos) << listed.out;

    // Without man this part is left out and the test still counts. With it, -M points to the
    // installed pages alone, and --warnings sends formatting complaints to the error output, which
    // must stay empty.
    if (path_exists("/usr/bin/man")) {
        ProgramResult page = run("/usr/bin/man", {"--warnings", "-M", root + "/usr/share/man", "quilx-member"},
                                 {"LANG=C", "MANWIDTH=80"});
        EXPECT_EQ(page.exit_status, 0);
        EXPECT_EQ(page.err, "");
        EXPECT_NE(page.out.find("quilx-member - pack a file"), std::string::npos) << page.out;
    }
}

// The lines of dpkg-deb's field output for the given field.
std::string deb_field(Installation& test, const std::string& deb, const std::string& field)
{
    // Asked for a single field, dpkg-deb prints its value without the name and ends it with a
    // newline, hence the "\n" in the exact comparisons.
    ProgramResult result = test.run("/usr/bin/dpkg-deb", {"--field", deb, field});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

TEST_F(Installation, CPackMakesADebianPackageThatLintianAcceptsAndAZip)
{
    if (testing_windows_programs()) {
        GTEST_SKIP() << "installs and packs the Linux programs of this build; the Windows zip is checked by WindowsZip";
    }
    if (!path_exists("/usr/bin/dpkg-deb")) {
        GTEST_SKIP() << "dpkg-deb is missing";
    }
    std::string packages = path("packages");
    // -B puts the packages into the scratch folder, so packages of an earlier run cannot be
    // counted as results of this one.
    ProgramResult made =
        run(QUILX_CPACK_COMMAND, {"--config", std::string(QUILX_BUILD_DIR) + "/CPackConfig.cmake", "-B", packages});
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;

    std::vector<std::string> debs = files_ending_with(packages, ".deb");
    ASSERT_EQ(debs.size(), 1u) << made.out;
    const std::string& deb = debs.front();
    EXPECT_EQ(deb_field(*this, deb, "Package"), "quilx\n");
    EXPECT_EQ(deb_field(*this, deb, "Version"), QUILX_PROJECT_VERSION "\n");
    EXPECT_NE(deb_field(*this, deb, "Maintainer").find('@'), std::string::npos);
    // Linked as the platform links programs: the C and C++ runtimes are packages of their own.
    std::string depends = deb_field(*this, deb, "Depends");
    EXPECT_NE(depends.find("libc6 (>="), std::string::npos) << depends;
    EXPECT_NE(depends.find("libstdc++6 (>="), std::string::npos) << depends;
    std::string description = deb_field(*this, deb, "Description");
    EXPECT_NE(description.find("BIOS"), std::string::npos);
    // Every program is named (as a word, in any case: QUILX names quilx).
    std::set<std::string> words;
    std::string word;
    // The added space ends the last word; without it, a description closing on a letter would lose
    // that word. A hyphen belongs to a word, so "quilx-member" does not count as a mention of
    // "quilx".
    for (char c : description + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.insert(word);
            word.clear();
        }
    }
    for (const std::string& program : installed_programs) {
        EXPECT_TRUE(words.contains(program)) << program << " in\n" << description;
    }
    ProgramResult contents = run("/usr/bin/dpkg-deb", {"--contents", deb});
    std::vector<std::string> zips = files_ending_with(packages, ".zip");
    ASSERT_EQ(zips.size(), 1u) << made.out;
    // CMake's own tar command lists the zip, which spares the test a separate unzip program.
    ProgramResult zip_contents = run(QUILX_CMAKE_COMMAND, {"-E", "tar", "tf", zips.front()});
    ASSERT_EQ(zip_contents.exit_status, 0) << zip_contents.err;
    for (const std::string& program : installed_programs) {
        // The newline after the name makes the match end there, so "quilx" is not satisfied by
        // "quilx-member". Package paths begin with "./usr"; for the zip the match starts at
        // "/bin/", whatever folder comes before it.
        EXPECT_NE(contents.out.find(" ./usr/bin/" + program + "\n"), std::string::npos) << contents.out;
        EXPECT_NE(zip_contents.out.find("/bin/" + program + "\n"), std::string::npos) << zip_contents.out;
    }
    for (const std::string& page : installed_pages) {
        EXPECT_NE(contents.out.find(" ./usr/share/man/man1/" + page + ".gz\n"), std::string::npos) << contents.out;
        EXPECT_NE(zip_contents.out.find("/share/man/man1/" + page + ".gz\n"), std::string::npos) << zip_contents.out;
    }
    for (const std::string& document : packaged_documents) {
        EXPECT_NE(contents.out.find(" ." + document + "\n"), std::string::npos) << contents.out;
    }
    EXPECT_NE(contents.out.find(" ." + completion_folder + "quilx-inspect\n"), std::string::npos) << contents.out;

    if (!path_exists("/usr/bin/lintian")) {
        // The skip ends the test here, but a failed check above still makes it a failure.
        GTEST_SKIP() << "lintian is missing (scripts/install-deps installs it)";
    }
    // No error, no warning: lintian prints nothing at all.
    ProgramResult checked = run("/usr/bin/lintian", {"--no-cfg", deb});
    EXPECT_EQ(checked.exit_status, 0) << checked.err;
    EXPECT_EQ(checked.out, "");
    // Nor any information tag: the programs hardened (stack protector, BIND_NOW, no .comment).
    // The checked C library calls come with optimisation alone (and not with the sanitizers): a
    // debug build is left that tag, which the release build's test checks.
    std::vector<std::string> informed = {"--no-cfg", "-I", deb};
    if (std::string(QUILX_BUILD_TYPE) == "Debug") {
        // Inserted at the front because options come before the package: the line becomes
        // --suppress-tags, the tag, --no-cfg, -I, deb. Any build type other than exactly "Debug"
        // has to pass without this exception.
        informed.insert(informed.begin(), {"--suppress-tags", "hardening-no-fortify-functions"});
    }
    ProgramResult information = run("/usr/bin/lintian", informed);
    EXPECT_EQ(information.exit_status, 0) << information.err;
    EXPECT_EQ(information.out, "");
}

}  // namespace
