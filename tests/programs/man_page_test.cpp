// The manual pages: they format without a warning, carry the project version, and the table of
// component kinds in quilx(1) has a row for every switch of the kind table, with its load
// address and its default input.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image/component_kinds.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

const std::string man_program = "/usr/bin/man";
const std::vector<std::string> man_pages = {"quilx.1", "quilx-member.1", "quilx-sample.1", "quilx-inspect.1",
                                          "quilx-build.1"};

std::string source_page(const std::string& page)
{
    return std::string(QUILX_SOURCE_DIR) + "/man/" + page;
}

ProgramResult run_man(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    RunOptions options;
    options.environment = environment;
    return run_program(man_program, arguments, options);
}

struct ManPage : ::testing::Test {
    void SetUp() override
    {
        if (!path_exists(man_program)) {
            FAIL() << man_program << " is missing: scripts/install-deps installs man-db";
        }
    }
};

TEST_F(ManPage, EveryPageFormatsWithoutAWarning)
{
    for (const std::string& page : man_pages) {
        for (const std::string locale : {"LANG=C", "LANG=C.UTF-8"}) {
            SCOPED_TRACE(page + " " + locale);
            ProgramResult result = run_man({"--warnings", "-l", source_page(page)}, {locale, "MANWIDTH=80"});
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_NE(result.out.find("NAME"), std::string::npos);
        }
    }
}

TEST_F(ManPage, EveryPageCarriesTheProjectVersion)
{
    for (const std::string& page : man_pages) {
        SCOPED_TRACE(page);
        Bytes bytes = read_file(source_page(page));
        std::istringstream text(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(text, line) && line.rfind(".TH ", 0) != 0) {
        }
        EXPECT_NE(line.find(" \"QUILX " QUILX_PROJECT_VERSION "\" "), std::string::npos) << line;
    }
}

// The characters of a UTF-8 line (its bytes but the continuation bytes).
std::size_t characters_of(const std::string& line)
{
    std::size_t count = 0;
    for (char c : line) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Each page as man shows it on an 80-column terminal: no line is wider; its synopsis names the
// help request of every program, "/?" too; its SEE ALSO names every other program.
TEST_F(ManPage, EveryPageFitsEightyColumnsAndNamesTheOtherPrograms)
{
    for (const std::string& page : man_pages) {
        SCOPED_TRACE(page);
        ProgramResult result = run_man({"-l", source_page(page)}, {"LANG=C.UTF-8", "MANWIDTH=80"});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        std::istringstream lines(result.out);
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_LE(characters_of(line), 80u) << line;
        }
        std::size_t synopsis = result.out.find("\nSYNOPSIS\n");
        std::size_t description = result.out.find("\nDESCRIPTION\n");
        ASSERT_LT(synopsis, description);
        EXPECT_NE(result.out.substr(synopsis, description - synopsis).find("/?"), std::string::npos);
        std::size_t see_also = result.out.find("\nSEE ALSO\n");
        ASSERT_NE(see_also, std::string::npos);
        std::string references = result.out.substr(see_also);
        for (const std::string& other : man_pages) {
            std::string name = other.substr(0, other.size() - 2);
            if (other != page) {
                EXPECT_NE(references.find(name + "(1)"), std::string::npos) << name << " in" << references;
            }
        }
    }
}

// The formatted line whose first word is the given one; empty when there is none.
std::string row_starting_with(const std::string& formatted, const std::string& word)
{
    std::istringstream lines(formatted);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        if (words >> first && first == word) {
            return line;
        }
    }
    return {};
}

TEST_F(ManPage, TheKindTableOfQuilxHasARowForEverySwitch)
{
    ProgramResult formatted = run_man({"-l", source_page("quilx.1")}, {"LANG=C", "MANWIDTH=200"});
    ASSERT_EQ(formatted.exit_status, 0) << formatted.err;
    std::size_t start = formatted.out.find("\nCOMPONENT KINDS\n");
    std::size_t end = formatted.out.find("\nEXIT STATUS\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string section = formatted.out.substr(start, end - start);
    for (const ComponentKind& kind : component_kinds) {
        if (kind.option_switch.empty()) {
            continue;
        }
        std::string name(kind.option_switch);
        SCOPED_TRACE(name);
        bool group = kind.code == option::group;
        std::string row = row_starting_with(section, group ? name + "N" : name);
        ASSERT_FALSE(row.empty()) << section;
        if (group) {
            EXPECT_NE(row.find(slot_load_address_text(kind.segments.first)), std::string::npos) << row;
            EXPECT_NE(row.find(slot_load_address_text(kind.segments.last)), std::string::npos) << row;
        }
        // "/ncr" and "/aha" give what "/pci" gives.
        const ComponentKind& read = kind.read_as != no_option ? component_kind(kind.read_as) : kind;
        if (!read.load_address_text.empty()) {
            EXPECT_NE(row.find(read.load_address_text), std::string::npos) << row;
        }
        if (!kind.default_input.file.empty()) {
            EXPECT_NE(row.find(kind.default_input.file), std::string::npos) << row;
        }
    }
}

}  // namespace
