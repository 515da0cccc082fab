// The image as a folder: unpack then build gives the same bytes for every image the tests can
// make; a folder edited as a user edits it builds exactly the image that the equivalent quilx
// command line makes of the original; the diff names exactly that edit; a build it must refuse
// names the entry and the reason and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "reports/inspection.h"
#include "folder/manifest.h"
#include "folder/unpack.h"
#include "support/bmp_fixtures.h"
#include "support/damaged_images.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "folder/folder_build.h"

namespace {

using Json = nlohmann::json;

// An unpacked folder held in memory: file name to bytes, manifest.json among them.
using MemoryFolder = std::map<std::string, Bytes>;

Bytes text_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string bytes_text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

MemoryFolder unpack_in_memory(const Bytes& image)
{
    ImageInspection inspection = inspect_image(image);
    UnpackPlan plan = unpack_with_pictures(image, inspection, "test");
    MemoryFolder folder;
    folder[plan.manifest.base] = image;
    for (UnpackFile& file : plan.files) {
        EXPECT_EQ(folder.count(file.name), 0u) << "two files named " << file.name;
        folder[file.name] = std::move(file.bytes);
    }
    folder[std::string(manifest_file_name)] = text_bytes(manifest_json(plan.manifest));
    return folder;
}

// The build of a folder in memory, its manifest read back from its JSON text.
BuiltImage build_in_memory(const MemoryFolder& folder)
{
    ManifestRead read = read_manifest(bytes_text(folder.at(std::string(manifest_file_name))));
    if (!read.manifest) {
        return BuiltImage{std::nullopt, "manifest: " + read.problem, {}};
    }
    return build_image_from_folder(*read.manifest, [&folder](const std::string& name) {
        auto found = folder.find(name);
        return found == folder.end() ? FolderFile{std::nullopt, "missing"} : FolderFile{found->second, {}};
    });
}

void expect_round_trip(const Bytes& image, const std::string& what)
{
    SCOPED_TRACE(what);
    BuiltImage built = build_in_memory(unpack_in_memory(image));
    ASSERT_TRUE(built.image) << built.problem;
    EXPECT_TRUE(*built.image == image) << "the build differs from the unpacked image";
}

std::vector<std::string> files_matching(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct FolderPrograms : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& where = {})
    {
        RunOptions options;
        options.working_directory = where.empty() ? dir : where;
        return run_program(program, arguments, options);
    }

    Bytes sample(const std::vector<std::string>& options, const std::string& name)
    {
        std::vector<std::string> arguments = options;
        arguments.push_back(name);
        ProgramResult made = run(QUILX_SAMPLE_BINARY, arguments);
        EXPECT_EQ(made.exit_status, 0) << made.err;
        return read_file(path(name));
    }

    // quilx run on image with the arguments, in a folder of its own that holds the files.
    Bytes quilx_on(const Bytes& image, const std::vector<std::string>& arguments, const MemoryFolder& files,
                   const std::string& folder)
    {
        std::filesystem::create_directories(path(folder));
        write_file(path(folder + "/image.bin"), image);
        for (const auto& [name, bytes] : files) {
            write_file(path(folder + "/" + name), bytes);
        }
        std::vector<std::string> line{"image.bin"};
        line.insert(line.end(), arguments.begin(), arguments.end());
        ProgramResult result = run_quilx(path(folder), line);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        return read_file(path(folder + "/image.bin"));
    }
};

TEST_F(FolderPrograms, EverySampleLayoutAndSizeBuildsBackFromItsFolder)
{
    std::vector<std::pair<std::string, std::vector<unsigned>>> layouts = {
        {"large", {}}, {"bios-at-zero", {128, 192, 256}}, {"components-at-zero", {192, 256}}, {"classic", {128}}};
    for (unsigned kib = 320; kib <= 1024; kib += 64) {
        layouts[0].second.push_back(kib);
    }
    for (const auto& [layout, sizes] : layouts) {
        for (unsigned kib : sizes) {
            std::string size = kib == 1024 ? "1M" : std::to_string(kib) + "K";
            expect_round_trip(sample({"--layout", layout, "--size", size}, "sample.bin"), layout + " " + size);
        }
    }
}

TEST(FolderRoundTrip, TheDamagedCorpusBuildsBackWhereverItUnpacks)
{
    std::mt19937 random(damaged_corpus_seed);
    Bytes clean = undamaged_corpus_image();
    int unpacked = 0;
    for (int round = 0; round < 300; ++round) {
        Bytes image = clean;
        damage_corpus_image(image, random);
        if (inspect_image(image).status != LayoutStatus::found) {
            continue;
        }
        ++unpacked;
        expect_round_trip(image, "round " + std::to_string(round));
    }
    EXPECT_GT(unpacked, 200);
}

// Images holding the option and VGA ROMs of Debian's packages, each added by quilx.
TEST_F(FolderPrograms, ImagesWithRealOptionRomsBuildBack)
{
    std::vector<std::pair<std::string, std::string>> roms;  // switch, file
    for (const std::string& rom : files_matching("/usr/lib/ipxe", ".rom")) {
        roms.push_back({"/pci", rom});
    }
    for (std::string folder : {"/usr/share/seabios", "/usr/share/vgabios"}) {
        for (const std::string& rom : files_matching(folder, ".bin")) {
            if (rom.find("vgabios") != std::string::npos) {
                roms.push_back({"/vga", rom});
            }
        }
    }
    if (roms.empty()) {
        GTEST_SKIP() << "no ROMs of ipxe-qemu, seabios or vgabios installed";
    }
    Bytes sample_image = sample({}, "sample.bin");
    Bytes several = sample_image;
    for (std::size_t i = 0; i < roms.size(); ++i) {
        const auto& [option, rom] = roms[i];
        Bytes one = quilx_on(sample_image, {option, "rom.bin"}, {{"rom.bin", read_file(rom)}}, "one");
        EXPECT_NE(one, sample_image) << rom << " was not added";
        expect_round_trip(one, rom);
        if (i % 7 == 0) {
            several = quilx_on(several, {option, "rom.bin"}, {{"rom.bin", read_file(rom)}}, "several");
        }
    }
    expect_round_trip(several, "several ROMs in one image");
}

// The manifest's entry of the first member of a kind.
Json& entry_of_kind(Json& manifest, const std::string& kind)
{
    for (Json& entry : manifest["members"]) {
        if (entry["kind"] == kind) {
            return entry;
        }
    }
    ADD_FAILURE() << "no " << kind << " entry";
    static Json none;
    return none;
}

void remove_kind(Json& manifest, const std::string& kind)
{
    Json& members = manifest["members"];
    members.erase(std::remove_if(members.begin(), members.end(), [&kind](const Json& e) { return e["kind"] == kind; }),
                  members.end());
}

Bytes new_rom_bytes(const std::string& debian_rom, std::uint16_t vendor)
{
    if (path_exists(debian_rom)) {
        return read_file(debian_rom);
    }
    return make_option_rom(8, vendor, 0x0101, 9);
}

// What the text diff says of each changed field of a member of the JSON diff: "crc 0x1234 ->
// 0x5678", "name \"a\" -> \"b\"", ...
std::vector<std::string> field_values_words(const Json& change)
{
    const Json& a = change["old"];
    const Json& b = change["new"];
    auto hex = [](const char* format, unsigned value) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    std::vector<std::string> words;
    for (const Json& field : change["fields"]) {
        if (field == "crc") {
            words.push_back("crc " + hex("0x%04X", a["crc"]) + " -> " + hex("0x%04X", b["crc"]));
        } else if (field == "name") {
            words.push_back("name \"" + a["name"].get<std::string>() + "\" -> \"" + b["name"].get<std::string>() + "\"");
        } else if (field == "position") {
            words.push_back("position " + hex("0x%X", a["position"]) + " -> " + hex("0x%X", b["position"]));
        } else if (field == "method") {
            words.push_back("method " + a["method"].get<std::string>() + " -> " + b["method"].get<std::string>());
        } else if (field == "size" && a["packed_size"] != b["packed_size"]) {
            words.push_back("packed size " + a["packed_size"].dump() + " -> " + b["packed_size"].dump());
        }
    }
    return words;
}

struct FolderEdit {
    std::string name;
    // Edits the manifest and the folder's files.
    std::function<void(Json& manifest, std::map<std::string, Bytes>& files)> edit;
    std::vector<std::string> quilx_arguments;  // the same edit as a quilx command line
    std::map<std::string, Bytes> quilx_files;
    std::vector<std::pair<std::string, std::string>> diff;  // (change, kind_id) of the edit
    std::string build_err{};  // what quilx-build says on stderr
};

TEST_F(FolderPrograms, AnEditedFolderBuildsWhatTheQuilxCommandLineMakesAndTheDiffNamesTheEdit)
{
    Bytes logo = make_bmp(patterned_picture(64, 32, 4, 16));
    BmpPicture new_picture = patterned_picture(40, 20, 8, 200);
    Bytes new_logo = make_bmp(new_picture);
    // The same picture in true colour, which quilx-build converts as its 200 colours fit.
    new_picture.bits_per_pixel = 24;
    Bytes true_colour_logo = make_bmp(new_picture);
    Bytes pci_rom = new_rom_bytes("/usr/lib/ipxe/82540em.rom", 0x8086);
    Bytes vga_rom = new_rom_bytes("/usr/share/seabios/vgabios-cirrus.bin", 0x1013);
    Bytes oem = pattern_bytes(0x3000, 11);
    Bytes original = quilx_on(sample({}, "sample.bin"), {"/logo", "logo.bmp", "/pci", "pci.rom"},
                              {{"logo.bmp", logo}, {"pci.rom", pci_rom}}, "original");

    auto add_oem1 = [&oem](Json& manifest, std::map<std::string, Bytes>& files) {
        manifest["members"].push_back({{"kind", "oem1"}, {"file", "oem1.bin"}});
        files["oem1.bin"] = oem;
    };
    const std::vector<FolderEdit> edits = {
        {"replace the VGA ROM",
         [&](Json& manifest, auto& files) { files[entry_of_kind(manifest, "vga")["file"]] = vga_rom; },
         {"/vga", "release", "/vga", "vga.rom"},
         {{"vga.rom", vga_rom}},
         {{"changed", "vga"}},
         "quilx-build: folder0/manifest.json: member 2 (row 1, vga): its file changed and the stored name "
         "\"vga.rom\" is kept\n"},
        {"replace the logo with a new BMP",
         [&](Json& manifest, auto& files) { files[entry_of_kind(manifest, "logo")["bitmap"]] = new_logo; },
         {"/logo", "logo.bmp"},
         {{"logo.bmp", new_logo}},
         {{"changed", "logo"}},
         "quilx-build: folder1/manifest.json: member 5 (row 4, logo): its file changed and the stored name "
         "\"logo.bmp\" is kept\n"},
        {"replace the logo with a true-colour BMP",
         [&](Json& manifest, auto& files) { files[entry_of_kind(manifest, "logo")["bitmap"]] = true_colour_logo; },
         {"/logo", "logo.bmp"},
         {{"logo.bmp", new_logo}},
         {{"changed", "logo"}},
         "quilx-build: folder2/manifest.json: member 5 (row 4, logo): its file changed and the stored name "
         "\"logo.bmp\" is kept\n"},
        {"release the PCI ROM", [](Json& manifest, auto&) { remove_kind(manifest, "pci"); }, {"/pci", "release"}, {},
         {{"removed", "pci"}}},
        {"add an OEM component", add_oem1, {"/oem1", "oem1.bin"}, {{"oem1.bin", oem}}, {{"added", "oem1"}}},
        {"rename the OEM component by its name field",
         [](Json& manifest, auto&) { entry_of_kind(manifest, "oem0")["name"] = "renamed.bin"; },
         {"/oem0", "renamed.bin"},
         {{"renamed.bin", {}}},  // the member's expansion, from the folder
         {{"changed", "oem0"}}},
        {"two edits at once",
         [&](Json& manifest, auto& files) {
             remove_kind(manifest, "pci");
             add_oem1(manifest, files);
         },
         {"/pci", "release", "/oem1", "oem1.bin"},
         {{"oem1.bin", oem}},
         {{"removed", "pci"}, {"added", "oem1"}}},
    };
    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "unpacked", "original/image.bin"}).exit_status, 0);
    ProgramResult same = run(QUILX_INSPECT_BINARY, {"--diff", "original/image.bin", "original/image.bin"});
    EXPECT_EQ(same.exit_status, 0) << same.err;
    EXPECT_EQ(Json::parse(same.out)["members"], Json::array());
    EXPECT_EQ(Json::parse(same.out)["same"], true);

    for (std::size_t i = 0; i < edits.size(); ++i) {
        const FolderEdit& edit = edits[i];
        SCOPED_TRACE(edit.name);
        std::string folder = "folder" + std::to_string(i);
        std::filesystem::copy(path("unpacked"), path(folder));
        Json manifest = Json::parse(bytes_text(read_file(path(folder + "/manifest.json"))));
        std::map<std::string, Bytes> files;
        edit.edit(manifest, files);
        std::map<std::string, Bytes> quilx_files = edit.quilx_files;
        if (quilx_files.count("renamed.bin") != 0) {
            quilx_files["renamed.bin"] = read_file(path(folder + "/" + entry_of_kind(manifest, "oem0")["file"].get<std::string>()));
        }
        for (const auto& [name, bytes] : files) {
            write_file(path(folder + "/" + name), bytes);
        }
        write_file(path(folder + "/manifest.json"), text_bytes(manifest.dump(2)));

        // The plan names exactly the edit (the diff's words: a replace is a change) and writes nothing.
        std::vector<std::string> entries = directory_entries(dir);
        ProgramResult plan = run(QUILX_BUILD_BINARY, {"--plan", folder});
        ASSERT_EQ(plan.exit_status, 0) << plan.err;
        EXPECT_EQ(directory_entries(dir), entries);
        const std::map<std::string, std::string> plan_change = {{"replace", "changed"}, {"release", "removed"},
                                                                {"add", "added"}};
        std::vector<std::pair<std::string, std::string>> planned;
        std::istringstream plan_lines(plan.out);
        for (std::string verb, kind, rest; plan_lines >> verb >> kind && std::getline(plan_lines, rest);) {
            if (plan_change.count(verb) != 0) {
                planned.push_back({plan_change.at(verb), kind});
            } else {
                EXPECT_EQ(verb + " " + kind, "free space") << plan.out;  // the last line: before -> after
            }
        }
        std::vector<std::pair<std::string, std::string>> expected_plan = edit.diff;
        std::sort(expected_plan.begin(), expected_plan.end());
        std::sort(planned.begin(), planned.end());
        EXPECT_EQ(planned, expected_plan) << plan.out;

        ProgramResult built = run(QUILX_BUILD_BINARY, {folder, "built.bin"});
        ASSERT_EQ(built.exit_status, 0) << built.err;
        EXPECT_EQ(built.out, "");
        EXPECT_EQ(built.err, edit.build_err);
        Bytes expected = quilx_on(original, edit.quilx_arguments, quilx_files, "quilx" + std::to_string(i));
        EXPECT_TRUE(read_file(path("built.bin")) == expected) << "the build differs from quilx's image";

        ProgramResult diff = run(QUILX_INSPECT_BINARY, {"--diff", "original/image.bin", "built.bin"});
        EXPECT_EQ(diff.exit_status, 1) << diff.err;
        std::vector<std::pair<std::string, std::string>> named;
        Json changes = Json::parse(diff.out)["members"];
        for (const Json& change : changes) {
            if (change["change"] != "moved") {
                named.push_back({change["change"], change["kind_id"]});
            }
        }
        EXPECT_EQ(named, edit.diff);
        // The text diff gives each changed field of each member with its old and new value.
        ProgramResult text = run(QUILX_INSPECT_BINARY, {"--diff", "original/image.bin", "--text", "built.bin"});
        for (const Json& change : changes) {
            if (change["change"] == "changed") {
                for (const std::string& words : field_values_words(change)) {
                    EXPECT_NE(text.out.find(words), std::string::npos) << words << "\n" << text.out;
                }
            }
        }
    }
    // The build ran in dir: it left none of the work files that quilx leaves.
    for (std::string work_file : {"bios.rom", "original.tmp", "FILE_BUF.STV", "FILE_BUF.BIN"}) {
        EXPECT_FALSE(path_exists(path(work_file))) << work_file;
    }
}

TEST_F(FolderPrograms, UnpackThenBuildWritesOnlyTheFolderAndOut)
{
    Bytes image = sample({}, "image.bin");
    ProgramResult unpacked = run(QUILX_INSPECT_BINARY, {"--unpack", "work", "image.bin"});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out + unpacked.err, "");
    std::vector<std::string> folder = directory_entries(path("work"));
    EXPECT_EQ(folder, (std::vector<std::string>{"base.bin", "cpucode-cpucode.bin.bin", "logo-logo.bmp.bin",
                                                "manifest.json", "oem0-oemcode.bin.bin", "system_bios-system.bin.bin",
                                                "vga1-vga.rom.bin"}));
    ProgramResult built = run(QUILX_BUILD_BINARY, {"work", "out.bin"});
    ASSERT_EQ(built.exit_status, 0) << built.err;
    EXPECT_EQ(built.out + built.err, "");
    EXPECT_TRUE(read_file(path("out.bin")) == image);
    EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"image.bin", "out.bin", "work"}));
    EXPECT_EQ(directory_entries(path("work")), folder);
    // Over an existing file too.
    write_file(path("out.bin"), {1, 2, 3});
    EXPECT_EQ(run(QUILX_BUILD_BINARY, {"work", "out.bin"}).exit_status, 0);
    EXPECT_TRUE(read_file(path("out.bin")) == image);
}

TEST_F(FolderPrograms, InspectNamesEachMembersKindIdAndSlotAndItsOwnVersion)
{
    Bytes image = quilx_on(sample({}, "sample.bin"), {"/vga", "vga.rom", "/group7", "g.bin"},
                           {{"vga.rom", make_option_rom(4, 0x1111, 0x2222)}, {"g.bin", pattern_bytes(0x200, 3)}},
                           "edited");
    ProgramResult result = run(QUILX_INSPECT_BINARY, {"edited/image.bin"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    Json facts = Json::parse(result.out);
    EXPECT_EQ(facts["tool_version"], QUILX_PROJECT_VERSION);
    EXPECT_EQ(facts["system_bios"]["kind_id"], "system_bios");
    std::vector<std::tuple<std::string, unsigned, std::string>> kinds;
    for (const Json& member : facts["members"]) {
        kinds.emplace_back(member["kind_id"], member["slot"], member["load_address"]);
    }
    EXPECT_EQ(kinds, (std::vector<std::tuple<std::string, unsigned, std::string>>{
                         {"vga", 0, "4080:0000"},
                         {"logo", 0, "4000:0000"},
                         {"oem0", 0, "4012:0000"},
                         {"cpucode", 0, "4001:0000"},
                         {"vga", 1, "4081:0000"},
                         {"group", 7, "4030:0000"},
                     }));
}

TEST_F(FolderPrograms, UnpackRefusesAFolderWithFilesAndAnImageWithoutLayout)
{
    write_file(path("image.bin"), sample({}, "image.bin"));
    write_file(path("small.bin"), Bytes(0x1000, 0xFF));
    std::filesystem::create_directories(path("full"));
    write_file(path("full/keep.txt"), {'k'});
    std::filesystem::create_directories(path("empty"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--unpack", "full", "image.bin"}, "quilx-inspect: full: exists and is not an empty folder\n"},
        {{"--unpack", "image.bin", "image.bin"}, "quilx-inspect: image.bin: exists and is not an empty folder\n"},
        {{"--unpack", "new", "small.bin"}, "quilx-inspect: small.bin: nothing to unpack: the image holds 0x1000 "
                                           "bytes, fewer than the 0x20000 of a boot block\n"},
    };
    for (const auto& [arguments, message] : cases) {
        ProgramResult result = run(QUILX_INSPECT_BINARY, arguments);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, message);
    }
    EXPECT_EQ(directory_entries(path("full")), std::vector<std::string>{"keep.txt"});
    EXPECT_FALSE(path_exists(path("new")));
    EXPECT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "empty", "image.bin"}).exit_status, 0);
    ProgramResult usage = run(QUILX_INSPECT_BINARY, {"--unpack", "x", "--verify", "image.bin"});
    EXPECT_EQ(usage.exit_status, 2);
}

TEST_F(FolderPrograms, ABuildItMustRefuseNamesTheEntryAndTheReasonAndWritesNothing)
{
    sample({}, "image.bin");
    ASSERT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "unpacked", "image.bin"}).exit_status, 0);
    const std::string manifest_text = bytes_text(read_file(path("unpacked/manifest.json")));
    struct Refusal {
        std::string name;
        std::function<std::string(Json&)> edit;  // the manifest text to write
        std::string reason;
    };
    auto edited = [](std::function<void(Json&)> change) {
        return [change](Json& manifest) {
            change(manifest);
            return manifest.dump(2);
        };
    };
    const std::vector<Refusal> refusals = {
        {"no valid JSON", [](Json&) { return std::string("{\"schema\": 1, \"members\": ["); }, "manifest.json: is no valid JSON"},
        {"an unknown field", edited([](Json& m) { m["members"][1]["sizes"] = 1; }),
         "manifest.json: member 2: unknown field \"sizes\""},
        {"an unknown kind", edited([](Json& m) { m["members"].push_back({{"kind", "oem9"}, {"file", "base.bin"}}); }),
         "member 6 (new, oem9): unknown kind \"oem9\""},
        {"a missing file", edited([](Json& m) { m["members"][2]["file"] = "gone.bin"; }),
         "member 3 (row 2, logo): file \"gone.bin\": No such file or directory"},
        {"a path that leaves the folder", edited([](Json& m) { m["members"][2]["file"] = "../image.bin"; }),
         "member 3 (row 2, logo): file \"../image.bin\" is not a plain file name of the folder"},
        {"a load address of another kind", edited([](Json& m) { m["members"][1]["load_address"] = "4086:0000"; }),
         "member 2 (row 1, vga): load_address 4086:0000 is kind \"pci\" slot 0, not what kind and slot say"},
        {"a component that does not fit",
         edited([](Json& m) { m["members"].push_back({{"kind", "oem5"}, {"file", "huge.bin"}}); }),
         "member 6 (new, oem5): it does not fit: its member takes"},
        {"a second member of a one-member kind",
         edited([](Json& m) { m["members"].push_back({{"kind", "oem0"}, {"file", "base.bin"}}); }),
         "member 6 (new, oem0): row 3 keeps the member of this kind"},
        {"a change of the system BIOS", edited([](Json& m) { m["members"][0]["name"] = "other.bin"; }),
         "member 1 (row 0, system_bios): the system BIOS member is kept as it is"},
        // The image holds no ISA ROM: the add's own reason is said, not a guess at it.
        {"an ISA ROM whose bytes do not sum to 0",
         edited([](Json& m) { m["members"].push_back({{"kind", "isa"}, {"file", "bad_sum.rom"}}); }),
         "member 6 (new, isa): the ISA ROM's bytes do not sum to 0;"},
        {"the same ISA ROM twice", edited([](Json& m) {
             m["members"].push_back({{"kind", "isa"}, {"file", "isa.rom"}});
             m["members"].push_back({{"kind", "isa"}, {"file", "isa.rom"}});
         }),
         "member 7 (new, isa): the same ISA ROM is in the image already;"},
        {"a PCI driver that is no option ROM",
         edited([](Json& m) { m["members"].push_back({{"kind", "pci"}, {"file", "kept.bin"}}); }),
         "member 6 (new, pci): the file is no option ROM (it does not start with 55 AA);"},
        {"a logo of 24 bits per pixel", edited([](Json& m) { m["members"][2]["file"] = "deep.bmp"; }),
         "member 3 (row 2, logo): the BMP file ends before its pixel rows do;"},
    };
    std::mt19937 random(5);
    Bytes huge(0x70000);
    for (std::uint8_t& byte : huge) {
        byte = static_cast<std::uint8_t>(random());
    }
    write_file(path("unpacked/huge.bin"), huge);
    const Bytes isa_rom = make_option_rom(2);
    Bytes bad_sum = isa_rom;
    bad_sum[0x40] ^= 1;
    write_file(path("unpacked/isa.rom"), isa_rom);
    write_file(path("unpacked/bad_sum.rom"), bad_sum);
    write_file(path("unpacked/kept.bin"), {7, 7, 7});
    Bytes deep = make_bmp(patterned_picture(8, 8, 8, 4));
    deep[28] = 24;  // bits per pixel
    write_file(path("unpacked/deep.bmp"), deep);
    std::vector<std::string> folder = directory_entries(path("unpacked"));
    write_file(path("kept.bin"), {7, 7, 7});
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        Json manifest = Json::parse(manifest_text);
        write_file(path("unpacked/manifest.json"), text_bytes(refusal.edit(manifest)));
        for (const std::string& out : {std::string("out.bin"), std::string("kept.bin")}) {
            ProgramResult result = run(QUILX_BUILD_BINARY, {"unpacked", out});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.rfind("quilx-build: unpacked/manifest.json: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(refusal.reason), std::string::npos) << result.err;
        }
        EXPECT_FALSE(path_exists(path("out.bin")));
        EXPECT_EQ(read_file(path("kept.bin")), (Bytes{7, 7, 7}));
        EXPECT_EQ(directory_entries(path("unpacked")), folder);
        EXPECT_EQ(directory_entries(dir), (std::vector<std::string>{"image.bin", "kept.bin", "unpacked"}));
    }
}

TEST_F(FolderPrograms, TheDiffSummaryAndItsStatusForTrouble)
{
    Bytes image = sample({}, "image.bin");
    Bytes other = image;
    other[0x100] ^= 0xFF;  // inside the system BIOS member's data
    write_file(path("other.bin"), other);
    ProgramResult text = run(QUILX_INSPECT_BINARY, {"--diff", "image.bin", "--text", "other.bin"});
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_EQ(text.out, "changed  system_bios slot 0 (system.bin): data\n");
    ProgramResult same = run(QUILX_INSPECT_BINARY, {"--diff", "image.bin", "--text", "image.bin"});
    EXPECT_EQ(same.exit_status, 0);
    EXPECT_EQ(same.out, "the images are the same\n");
    ProgramResult trouble = run(QUILX_INSPECT_BINARY, {"--diff", "missing.bin", "image.bin"});
    EXPECT_EQ(trouble.exit_status, 2);
    EXPECT_EQ(trouble.out, "");
    EXPECT_EQ(trouble.err, "quilx-inspect: missing.bin: No such file or directory\n");
}

TEST(FolderFileNames, ANameFromInsideTheImageNeverLeavesTheFolder)
{
    const std::vector<std::string> stored = {
        "", ".", "..", "../../etc/passwd", "a\\b", "C:x", "CON", "NUL.txt", "com1", "x\x01y", "name. ", "trailing...",
        "\xff\xfe", std::string(200, 'n'), std::string("nul\0byte", 8),
    };
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::string name = member_file_stem("other", 0, stored[i]) + ".bin";
        SCOPED_TRACE(name);
        EXPECT_TRUE(stays_in_folder(name));
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view("._-+").find(c) != std::string_view::npos;
        }));
        EXPECT_LE(name.size(), 60u);
    }
    EXPECT_EQ(member_file_stem("vga", 0, "VGA.ROM"), "vga1-VGA.ROM");
    EXPECT_EQ(member_file_stem("other", 0, "../.."), "other-_");
    // The names the unpack gives such a member: the stem, "+N" where members share it, ".bin".
    for (const char* own : {"vga1-VGA.ROM.bin", "vga1-VGA.ROM+2.bin", "vga1-VGA.ROM+13.bin"}) {
        EXPECT_TRUE(is_member_file_name(own, "vga", 0, "VGA.ROM")) << own;
    }
    for (const char* other : {"vga2-VGA.ROM.bin", "vga1-VGA.ROM+.bin", "vga1-VGA.ROM+2x.bin", "vga1-VGA.ROM.bmp",
                              "new-vga.rom", "vga1-VGA.ROM-2.bin"}) {
        EXPECT_FALSE(is_member_file_name(other, "vga", 0, "VGA.ROM")) << other;
    }
}

TEST(FolderManifest, WhatTheReaderRefuses)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "is no valid JSON at line 1, column 1 (the text ends early)"},
        {"{\"schema\": 2,\n  \"members\": [x]}", "is no valid JSON at line 2, column 15 (near \"x]}\")"},
        {"[]", "is no JSON object"},
        {R"({"schema": 3, "members": []})", "schema 3, this build reads 1 to 2"},
        {R"({"members": []})", "schema missing, this build reads 1 to 2"},
        {R"({"schema": 1, "extra": 0, "members": []})", "unknown field \"extra\""},
        {R"({"schema": 1})", "field \"members\" is no JSON array"},
        {R"({"schema": 1, "members": [7]})", "member 1: is no JSON object"},
        {R"({"schema": 1, "members": [{"file": "a"}]})", "member 1: has no kind"},
        {R"({"schema": 1, "members": [{"kind": "vga", "row": -1}]})",
         "member 1: field \"row\" is no whole number from 0 to 65535"},
        {R"({"schema": 1, "members": [{"kind": "vga", "slot": 1.5}]})",
         "member 1: field \"slot\" is no whole number from 0 to 65535"},
        {R"({"schema": 1, "members": [{"kind": "vga", "file": 3}]})", "member 1: field \"file\" is no string"},
        {R"({"schema": 1, "members": [{"kind": "vga", "load_address": "40800:0"}]})",
         "member 1: load_address \"40800:0\" is no SEGMENT:OFFSET in hexadecimal"},
        {R"({"schema": 1, "members": [{"kind": "vga", "name": "\u0100"}]})",
         "member 1: the name holds a character above U+00FF (one byte a character)"},
        {R"({"schema": 1, "members": [{"kind": "vga", "pack": "small"}]})",
         "member 1: field \"pack\" is neither \"best\" nor \"exact\""},
        {R"({"schema": 1, "image": {"size": "big"}, "members": []})",
         "image: field \"size\" is no whole number from 0 to 4294967295"},
    };
    for (const auto& [text, problem] : cases) {
        SCOPED_TRACE(text);
        ManifestRead read = read_manifest(text);
        EXPECT_FALSE(read.manifest);
        EXPECT_EQ(read.problem, problem);
    }
}

TEST(FolderManifest, AStoredNameOfAnyBytesComesBackFromItsJson)
{
    Manifest manifest;
    ManifestEntry entry;
    entry.row = 1;
    entry.kind = "other";
    entry.load_segment = 0x4050;
    entry.load_offset = 0x12;
    entry.name = std::string();
    for (int byte = 0; byte < 256; ++byte) {
        entry.name->push_back(static_cast<char>(byte));
    }
    entry.file = "01-other-x.bin";
    manifest.members.push_back(entry);
    ManifestRead read = read_manifest(manifest_json(manifest));
    ASSERT_TRUE(read.manifest) << read.problem;
    const ManifestEntry& back = read.manifest->members.at(0);
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.load_segment, entry.load_segment);
    EXPECT_EQ(back.load_offset, entry.load_offset);
    EXPECT_EQ(back.row, entry.row);
    EXPECT_EQ(back.file, entry.file);
}

}  // namespace
