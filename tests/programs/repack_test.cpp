// quilx-build --repack, --best and "pack": "best" as a user runs them: a repacked image frees the
// room it reports, verifies clean and every member expands to the bytes it held; best-packed members
// expand to their files and are never larger than the exact ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "reports/inspection.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using Json = nlohmann::json;

struct Add {
    std::string option;  // "/pci"
    std::string file;
    std::string address{};  // for /isa
};

// The ROMs of Debian's packages that the tests add where they are installed.
std::vector<std::string> installed(const std::vector<std::string>& paths)
{
    std::vector<std::string> found;
    for (const std::string& path : paths) {
        if (std::filesystem::exists(path)) {
            found.push_back(path);
        }
    }
    return found;
}

// What a repack said on standard error: its total line's figures.
struct RepackTotal {
    bool found = false;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::uint64_t freed = 0;
};

RepackTotal repack_total(const std::string& err)
{
    std::smatch match;
    static const std::regex total(R"(repack: members repacked: (\d+) -> (\d+) bytes, (\d+) freed)");
    if (!std::regex_search(err, match, total)) {
        return {};
    }
    return RepackTotal{true, std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3])};
}

struct RepackPrograms : ScratchDirectory {
    int folders = 0;

    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(program, arguments, options);
    }

    // A fresh folder of the scratch directory.
    std::string fresh(const std::string& what)
    {
        std::string name = what + std::to_string(++folders);
        std::filesystem::create_directories(path(name));
        return name;
    }

    Bytes image_with(const std::vector<std::string>& sample_options, const std::vector<Add>& adds)
    {
        std::string folder = fresh("image");
        std::vector<std::string> arguments = sample_options;
        arguments.insert(arguments.end(), {"--tour-files", path(folder), path(folder + "/image.bin")});
        EXPECT_EQ(run(QUILX_SAMPLE_BINARY, arguments).exit_status, 0);
        std::vector<std::string> line{"image.bin"};
        for (const Add& add : adds) {
            line.push_back(add.option);
            line.push_back(add.file);
            if (!add.address.empty()) {
                line.push_back(add.address);
            }
        }
        if (!adds.empty()) {
            ProgramResult added = run_quilx(path(folder), line);
            EXPECT_EQ(added.exit_status, 0) << added.out << added.err;
        }
        return read_file(path(folder + "/image.bin"));
    }

    // The image unpacked into a fresh folder; its name.
    std::string unpacked(const Bytes& image)
    {
        std::string folder = fresh("unpacked");
        write_file(path(folder + ".bin"), image);
        ProgramResult unpack = run(QUILX_INSPECT_BINARY, {"--unpack", path(folder + "/dir"), path(folder + ".bin")});
        EXPECT_EQ(unpack.exit_status, 0) << unpack.err;
        return folder + "/dir";
    }

    Json manifest_of(const std::string& folder) { return Json::parse(std::ifstream(path(folder + "/manifest.json"))); }
    void write_manifest(const std::string& folder, const Json& manifest)
    {
        std::ofstream(path(folder + "/manifest.json")) << manifest.dump(2);
    }

    // quilx-build with the options on the folder; the image written (empty when none is).
    Bytes build(const std::string& folder, const std::vector<std::string>& options, ProgramResult& result)
    {
        std::string out = fresh("out") + "/out.bin";
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {path(folder), path(out)});
        result = run(QUILX_BUILD_BINARY, arguments);
        return path_exists(path(out)) ? read_file(path(out)) : Bytes{};
    }
};

// The fields a repack keeps, and the member's expansion.
void expect_same_members(const Bytes& before, const Bytes& after)
{
    ImageInspection old_facts = inspect_image(before);
    ImageInspection new_facts = inspect_image(after);
    ASSERT_EQ(old_facts.members.size(), new_facts.members.size());
    for (std::size_t i = 0; i < old_facts.members.size(); ++i) {
        const InspectedMember& old_member = old_facts.members[i];
        const InspectedMember& new_member = new_facts.members[i];
        SCOPED_TRACE("row " + std::to_string(old_member.row));
        EXPECT_EQ(new_member.header.name, old_member.header.name);
        EXPECT_EQ(new_member.method, old_member.method);
        EXPECT_EQ(new_member.header.load_segment, old_member.header.load_segment);
        EXPECT_EQ(new_member.header.load_offset, old_member.header.load_offset);
        EXPECT_EQ(new_member.header.original_size, old_member.header.original_size);
        EXPECT_EQ(new_member.header.data_crc, old_member.header.data_crc);
        EXPECT_LE(new_member.span, old_member.span);
        EXPECT_TRUE(expanded_member_data(after, new_member).bytes == expanded_member_data(before, old_member).bytes);
    }
    ASSERT_TRUE(old_facts.system_bios && new_facts.system_bios);
    EXPECT_EQ(new_facts.system_bios->span, old_facts.system_bios->span);
}

TEST_F(RepackPrograms, EverySampleLayoutAndAnImageOfRealRomsRepackToTheRoomTheyReport)
{
    std::vector<std::pair<std::string, Bytes>> images;
    for (std::vector<std::string> layout :
         std::vector<std::vector<std::string>>{{"--layout", "large"},
                                               {"--layout", "bios-at-zero", "--size", "128K"},
                                               {"--layout", "components-at-zero", "--size", "192K"},
                                               {"--layout", "classic"}}) {
        // The tour's PCI ROM packs with -lh5-, so every layout has a member to pack again.
        images.emplace_back(layout[1], image_with(layout, {{"/pci", "pci.rom"}}));
    }
    std::vector<Add> real;
    for (const std::string& rom : installed({"/usr/lib/ipxe/qemu/efi-e1000.rom", "/usr/lib/ipxe/qemu/pxe-rtl8139.rom",
                                             "/usr/lib/ipxe/qemu/efi-virtio.rom"})) {
        real.push_back({"/pci", rom});
    }
    for (const std::string& rom : installed({"/usr/share/vgabios/vgabios-stdvga.bin"})) {
        real.push_back({"/vga", rom});
        // An ISA ROM added with an address: its header sum was taken with load_offset 0.
        real.push_back({"/isa", rom, "D000:0"});
    }
    if (!real.empty()) {
        images.emplace_back("real ROMs", image_with({"--size", "1M"}, real));
    }
    for (const auto& [what, image] : images) {
        SCOPED_TRACE(what);
        ProgramResult result;
        Bytes repacked = build(unpacked(image), {"--repack"}, result);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        RepackTotal total = repack_total(result.err);
        ASSERT_TRUE(total.found) << result.err;
        EXPECT_EQ(total.before - total.after, total.freed);
        EXPECT_GT(total.freed, 0u) << result.err;
        EXPECT_EQ(inspect_image(repacked).free_space.size - inspect_image(image).free_space.size, total.freed);
        // What quilx-inspect measures is what the repack frees.
        write_file(path("image.bin"), image);
        ProgramResult room = run(QUILX_INSPECT_BINARY, {"--repack-room", path("image.bin")});
        ASSERT_EQ(room.exit_status, 0) << room.err;
        Json measured = Json::parse(room.out)["repack_room"];
        EXPECT_EQ(measured["freed"], total.freed);
        EXPECT_EQ(measured["bytes_before"], total.before);
        EXPECT_TRUE(measured["refusal"].is_null());
        // Packing takes time: without the option the room is not measured.
        EXPECT_TRUE(Json::parse(run(QUILX_INSPECT_BINARY, {path("image.bin")}).out)["repack_room"].is_null());
        ProgramResult room_text = run(QUILX_INSPECT_BINARY, {"--repack-room", "--text", path("image.bin")});
        EXPECT_NE(room_text.out.find("repack room: " + std::to_string(total.freed) + " bytes freed"), std::string::npos)
            << room_text.out;
        write_file(path("repacked.bin"), repacked);
        ProgramResult verified = run(QUILX_INSPECT_BINARY, {"--verify", "--text", path("repacked.bin")});
        EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
        expect_same_members(image, repacked);
    }
}

TEST_F(RepackPrograms, BestPackedMembersExpandToTheirFilesAndAreNoLargerThanExactOnes)
{
    std::vector<std::string> roms =
        installed({"/usr/lib/ipxe/qemu/efi-e1000.rom", "/usr/share/vgabios/vgabios-stdvga.bin"});
    Bytes base = image_with({"--size", "1M"}, {});
    std::string folder = unpacked(base);
    // The tour's ROMs where Debian's are not installed.
    std::filesystem::copy_file(path("image1/pci.rom"), path(folder + "/a.rom"));
    std::filesystem::copy_file(path("image1/vga.rom"), path(folder + "/b.rom"));
    if (roms.size() == 2) {
        std::filesystem::copy_file(roms[0], path(folder + "/a.rom"), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(roms[1], path(folder + "/b.rom"), std::filesystem::copy_options::overwrite_existing);
    }
    Json manifest = manifest_of(folder);
    Json plain = manifest;
    for (Json& entry : manifest["members"]) {
        entry["pack"] = "best";  // a member kept as it is stays as it is
    }
    manifest["members"].push_back({{"kind", "pci"}, {"file", "a.rom"}, {"pack", "best"}});
    manifest["members"].push_back({{"kind", "vga"}, {"file", "b.rom"}, {"pack", "exact"}});
    plain["members"].push_back({{"kind", "pci"}, {"file", "a.rom"}});
    plain["members"].push_back({{"kind", "vga"}, {"file", "b.rom"}});

    struct Built {
        Bytes image;
        std::uint32_t a_span = 0;
        std::uint32_t b_span = 0;
    };
    auto built = [&](const Json& written, const std::vector<std::string>& options) {
        write_manifest(folder, written);
        ProgramResult result;
        Built made{build(folder, options, result)};
        EXPECT_EQ(result.exit_status, 0) << result.err;
        ImageInspection inspection = inspect_image(made.image);
        EXPECT_TRUE(inspection.problems.empty());
        for (const InspectedMember& member : inspection.members) {
            for (auto [name, span] : {std::pair{"a.rom", &made.a_span}, std::pair{"b.rom", &made.b_span}}) {
                if (member.header.name == name) {
                    *span = member.span;
                    EXPECT_TRUE(expanded_member_data(made.image, member).bytes == read_file(path(folder + "/" + name)));
                }
            }
        }
        EXPECT_NE(made.a_span, 0u);
        EXPECT_NE(made.b_span, 0u);
        return made;
    };
    Built exact = built(plain, {});
    Built per_entry = built(manifest, {});
    Built all_best = built(plain, {"--best"});
    EXPECT_LE(per_entry.a_span, exact.a_span);
    EXPECT_EQ(per_entry.b_span, exact.b_span);
    EXPECT_EQ(all_best.a_span, per_entry.a_span);
    EXPECT_LE(all_best.b_span, exact.b_span);
    if (roms.size() == 2) {
        EXPECT_LT(all_best.a_span + all_best.b_span, exact.a_span + exact.b_span);
    }
    // Kept members are not packed again for "pack": "best" nor for --best.
    manifest["members"].erase(manifest["members"].end() - 2, manifest["members"].end());
    write_manifest(folder, manifest);
    ProgramResult result;
    EXPECT_TRUE(build(folder, {"--best"}, result) == base) << result.err;
}

TEST_F(RepackPrograms, APlanWithBestOrRepackIsThatBuildsAndAStoredMethodStaysStored)
{
    Bytes base = image_with({"--size", "1M"}, {});
    std::string folder = unpacked(base);
    std::filesystem::copy_file(path("image1/pci.rom"), path(folder + "/a.rom"));
    Json manifest = manifest_of(folder);
    manifest["members"].push_back({{"kind", "pci"}, {"file", "a.rom"}, {"method", "-lh0-"}, {"pack", "best"}});
    write_manifest(folder, manifest);
    ProgramResult result;
    Bytes stored = build(folder, {"--best"}, result);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    bool found = false;
    for (const InspectedMember& member : inspect_image(stored).members) {
        if (member.header.name == "a.rom") {
            found = true;
            EXPECT_EQ(member.method, "-lh0-");
            EXPECT_EQ(member.header.packed_size, member.header.original_size);
        }
    }
    EXPECT_TRUE(found);

    manifest["members"].back().erase("method");
    write_manifest(folder, manifest);
    const std::vector<std::vector<std::string>> option_sets = {{}, {"--best"}, {"--repack"}, {"--repack", "--best"}};
    for (const std::vector<std::string>& options : option_sets) {
        SCOPED_TRACE(options.empty() ? std::string("no option") : options.front() + " " + options.back());
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.begin(), "--plan");
        arguments.push_back(path(folder));
        ProgramResult plan = run(QUILX_BUILD_BINARY, arguments);
        ASSERT_EQ(plan.exit_status, 0) << plan.err;
        EXPECT_EQ(plan.out.find("repack: ") != std::string::npos, options.size() > 0 && options.front() == "--repack");
        // The build says on standard error what its plan said, the repack's lines under the program's name.
        std::vector<std::string> verbose = options;
        verbose.push_back("--verbose");
        build(folder, verbose, result);
        ASSERT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, std::regex_replace(plan.out, std::regex("^repack: ", std::regex::multiline),
                                                 "quilx-build: repack: "));
    }
}

}  // namespace
