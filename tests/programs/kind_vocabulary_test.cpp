// The switches of the table of component kinds are the switches that quilx(1) documents in its
// COMPONENT KINDS table and that the bash completion offers after "/": a row missing from any of
// the three shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>

#include "image/component_kinds.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

// The one switch of the DOS front that names no component kind.
const std::string error_report_switch = "/err";

std::set<std::string> table_switches()
{
    std::set<std::string> switches;
    for (const ComponentKind& kind : component_kinds) {
        if (!kind.option_switch.empty()) {
            switches.emplace(kind.option_switch);
        }
    }
    return switches;
}

std::string lower_case(std::string word)
{
    for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

// A word as the switch it stands for: the group switch followed by a number or by the
// placeholder N is the group switch.
std::string as_table_switch(const std::string& word)
{
    std::string group(component_kind(option::group).option_switch);
    std::string lower = lower_case(word);
    if (lower.size() > group.size() && lower.starts_with(group)) {
        std::string rest = lower.substr(group.size());
        bool number = rest.find_first_not_of("0123456789") == std::string::npos;
        if (number || rest == "n") {
            return group;
        }
    }
    return lower;
}

std::set<std::string> lines_of(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.insert(line);
        }
    }
    return lines;
}

TEST(KindVocabulary, TheManPageDocumentsTheSwitchesOfTheTable)
{
    if (!path_exists("/usr/bin/man")) {
        FAIL() << "/usr/bin/man is missing: scripts/install-deps installs man-db";
    }
    RunOptions options;
    options.environment = {"LANG=C", "MANWIDTH=200"};
    ProgramResult formatted =
        run_program("/usr/bin/man", {"-l", std::string(QUILX_SOURCE_DIR) + "/man/quilx.1"}, options);
    ASSERT_EQ(formatted.exit_status, 0) << formatted.err;
    std::size_t start = formatted.out.find("\nCOMPONENT KINDS\n");
    std::size_t end = formatted.out.find("\nEXIT STATUS\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::set<std::string> documented;
    for (const std::string& line : lines_of(formatted.out.substr(start, end - start))) {
        std::istringstream words(line);
        std::string first;
        if (words >> first && first.starts_with('/')) {
            documented.insert(as_table_switch(first));
        }
    }
    EXPECT_EQ(documented, table_switches());
}

struct KindCompletion : ScratchDirectory {};

TEST_F(KindCompletion, OffersTheSwitchesOfTheTable)
{
    if (!path_exists("/bin/bash")) {
        GTEST_SKIP() << "bash is missing";
    }
    // The words offered after "/" where a switch is due, less the file names under "/" that
    // compgen gives for the same word.
    const std::string script = std::string(QUILX_SOURCE_DIR) + "/packaging/quilx.bash-completion";
    std::string command = "source '" + script +
                          "' && COMP_WORDS=(quilx bios.bin /) && COMP_CWORD=2 && "
                          "function=$(complete -p quilx | sed 's/.*-F \\([^ ]*\\) .*/\\1/') && $function && "
                          "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort -u > offered && "
                          "compgen -f -- / | LC_ALL=C sort -u > files && LC_ALL=C comm -23 offered files";
    RunOptions options;
    options.working_directory = dir;
    ProgramResult result = run_program("/bin/bash", {"-c", command}, options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::set<std::string> offered;
    for (const std::string& word : lines_of(result.out)) {
        offered.insert(as_table_switch(word));
    }
    std::set<std::string> expected = table_switches();
    expected.insert(error_report_switch);
    EXPECT_EQ(offered, expected);
}

}  // namespace
