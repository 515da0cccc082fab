// Option ROMs through the programs, with Debian's real ROMs: quilx-inspect shows the identity the
// ROM's own bytes give (read here by a reader of the test's own), --verify and the add flag a
// damaged copy, an ISA ROM added with an address verifies clean, the DOS add names the member a
// ROM of the same vendor and device replaces, and quilx-build refuses what would lose an entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace {

using Json = nlohmann::json;

// The two e1000 ROMs carry the same vendor and device, 8086:100e, which the replacement tests rely
// on; the rtl8139 ROM has 10ec:8139 and so stands beside them without a clash.
const std::string pxe_e1000 = "/usr/lib/ipxe/qemu/pxe-e1000.rom";
const std::string efi_e1000 = "/usr/lib/ipxe/qemu/efi-e1000.rom";
const std::string pxe_rtl8139 = "/usr/lib/ipxe/qemu/pxe-rtl8139.rom";

// Reads two bytes, low byte first: 86 80 gives 0x8086. Past the end it gives 0, which the chain
// reader below takes as a missing length and stops at.
unsigned le16(const Bytes& b, std::size_t at)
{
    return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0;
}

// One image of the ROM's PCI data structure chain, as the test reads it from the bytes.
struct OwnImage {
    unsigned vendor = 0;
    unsigned device = 0;
    unsigned class_code = 0;
    // In the PCI firmware convention 0 marks a PC BIOS image and 3 an EFI image.
    unsigned code_type = 0;
};

// Follows the chain from image to image and returns what it has read so far at the first thing
// that does not fit. A ROM without a PCI data structure gives an empty list. It shares no code
// with the programs, so a mistake in theirs is not repeated in the expected values.
std::vector<OwnImage> own_pci_images(const Bytes& rom)
{
    std::vector<OwnImage> images;
    // An image needs its 55 AA signature and at least 0x1A bytes, so that the pointer at 0x18 can
    // be read.
    for (std::size_t start = 0; start + 0x1A <= rom.size() && rom[start] == 0x55 && rom[start + 1] == 0xAA;) {
        // The pointer counts from the start of its own image, not of the whole ROM.
        std::size_t p = start + le16(rom, start + 0x18);
        // The 0x18 bytes asked for here cover the reads below, which go no further than offset
        // 0x15.
        if (p + 0x18 > rom.size() || std::string(rom.begin() + p, rom.begin() + p + 4) != "PCIR") {
            break;
        }
        // The class code takes three bytes, low byte first: 00 00 02 gives 0x020000.
        images.push_back({le16(rom, p + 4), le16(rom, p + 6),
                          static_cast<unsigned>(rom[p + 0x0D] | rom[p + 0x0E] << 8 | rom[p + 0x0F] << 16),
                          rom[p + 0x14]});
        // Bit 7 marks the last image. A length of 0 has to stop the walk as well, because start
        // would no longer move.
        if ((rom[p + 0x15] & 0x80) != 0 || le16(rom, p + 0x10) == 0) {
            break;
        }
        // The length counts units of 512 bytes, so 147 moves on by 75264.
        start += le16(rom, p + 0x10) * 512u;
    }
    return images;
}

std::string text_of(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string base_name(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

struct OptionRoms : ScratchDirectory {
    ProgramResult run(const std::string& program, const std::vector<std::string>& arguments)
    {
        RunOptions options;
        options.working_directory = dir;
        return run_program(program, arguments, options);
    }

    // A failed ASSERT leaves only this method, not the test that called it; the test goes on with
    // the failure recorded.
    void sample(const std::string& name) { ASSERT_EQ(run(QUILX_SAMPLE_BINARY, {name}).exit_status, 0); }

    // The inspection's JSON member of the stored name; null when there is none.
    Json member_named(const std::string& image, const std::string& name)
    {
        ProgramResult facts = run(QUILX_INSPECT_BINARY, {image});
        EXPECT_EQ(facts.exit_status, 0) << facts.err;
        // Output that is not JSON makes parse throw, which ends the test as failed.
        Json document = Json::parse(facts.out);
        for (const Json& member : document["members"]) {
            if (member["name"] == name) {
                return member;
            }
        }
        // This turns into a JSON null, so callers have to check is_null() before they look into
        // the member.
        return nullptr;
    }

    void copy_in(const std::string& from, const std::string& name)
    {
        // Overwriting is allowed because a test may copy to the same name more than once.
        std::filesystem::copy_file(from, path(name), std::filesystem::copy_options::overwrite_existing);
    }
};

// The ROMs come from system packages that may not be installed, so tests ask here first and skip
// what they cannot run.
bool have(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        if (!path_exists(file)) {
            return false;
        }
    }
    return true;
}

struct RealRom {
    std::string file;
    std::vector<std::string> add;  // the option and what follows the RomFile
};

TEST_F(OptionRoms, RealRomsShowTheIdentityOfTheirOwnBytesAndVerifyClean)
{
    const std::vector<RealRom> roms = {
        {pxe_e1000, {"/pci"}},
        {efi_e1000, {"/pci"}},  // a legacy image and an EFI image
        {"/usr/share/seabios/vgabios-stdvga.bin", {"/vga"}},
        {"/usr/share/vgabios/vgabios-cirrus.bin", {"/vga"}},
        {"/usr/share/seabios/vgabios-isavga.bin", {"/isa", "C800:0"}},  // no PCI data structure
        {"/usr/share/vgabios/vgabios.bin", {"/isa"}},
    };
    for (const RealRom& rom : roms) {
        SCOPED_TRACE(rom.file);
        // A ROM that is not installed is passed over, and the remaining ones are still tried.
        if (!have({rom.file})) {
            continue;
        }
        std::string name = base_name(rom.file);
        copy_in(rom.file, name);
        // Each ROM goes into a fresh sample, so that an earlier one can neither be replaced nor
        // affect the result of --verify.
        sample("image.bin");
        std::vector<std::string> line{"image.bin", rom.add[0], name};
        // Puts what follows the file name at the end, for example: image.bin /isa
        // vgabios-isavga.bin C800:0.
        line.insert(line.end(), rom.add.begin() + 1, rom.add.end());
        ProgramResult added = run_quilx(dir, line);
        ASSERT_EQ(added.exit_status, 0) << added.err;
        EXPECT_EQ(added.err.find("damaged"), std::string::npos) << added.err;

        ProgramResult verified = run(QUILX_INSPECT_BINARY, {"--verify", "image.bin"});
        EXPECT_EQ(verified.exit_status, 0) << verified.err;
        EXPECT_EQ(verified.err, "");

        Bytes bytes = read_file(rom.file);
        Json member = member_named("image.bin", name);
        ASSERT_FALSE(member.is_null());
        const Json& facts = member["option_rom"];
        ASSERT_TRUE(facts.is_object()) << member.dump();
        // Byte 2 of an option ROM is its length in units of 512 bytes. The file's own size is
        // reported separately, since a file can be longer than that.
        EXPECT_EQ(facts["length"], bytes[2] * 512u);
        EXPECT_EQ(facts["size"], bytes.size());
        // The bytes of an intact option ROM add up to 0 modulo 256.
        EXPECT_EQ(facts["sum"], 0);
        EXPECT_EQ(facts["sound"], true);
        std::vector<OwnImage> own = own_pci_images(bytes);
        // This has to stop the test on a difference, because the loop indexes both lists. For a
        // ROM without PCI data both are empty.
        ASSERT_EQ(facts["pci_images"].size(), own.size());
        for (std::size_t i = 0; i < own.size(); ++i) {
            const Json& image = facts["pci_images"][i];
            EXPECT_EQ(image["vendor"], own[i].vendor);
            EXPECT_EQ(image["device"], own[i].device);
            EXPECT_EQ(image["class_code"], own[i].class_code);
            EXPECT_EQ(image["code_type"], own[i].code_type);
            // Only the final image of the chain may be marked as the last.
            EXPECT_EQ(image["last"], i + 1 == own.size());
        }
        // The text table shows the identity of the first image, in four-digit hexadecimal.
        if (!own.empty()) {
            char id[16];
            std::snprintf(id, sizeof id, "%04x:%04x", own[0].vendor, own[0].device);
            ProgramResult table = run(QUILX_INSPECT_BINARY, {"--text", "image.bin"});
            EXPECT_NE(table.out.find(name + " " + id), std::string::npos) << table.out;
        }
    }
}

struct Damage {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing. The ROM is passed by
    // value, so a lambda can change its copy.
    Bytes (*make)(Bytes rom);
    std::string words;  // what the add and --verify say of it
};

TEST_F(OptionRoms, ADamagedCopyIsSaidByTheAddFailsItForErrAndFailsVerify)
{
    if (!have({pxe_e1000})) {
        GTEST_SKIP() << "no " << pxe_e1000;
    }
    // Cutting leaves the length byte at 147 units, or 75264 bytes, with 30000 present. Adding 0x21
    // to one byte moves the sum from 0 to 0x21 whatever that byte held, since both wrap at 256.
    const std::vector<Damage> damages = {
        {"cut short", [](Bytes rom) { return Bytes(rom.begin(), rom.begin() + 30000); },
         "its length byte says 75264 bytes, only 30000 are there"},
        {"one byte changed",
         [](Bytes rom) {
             rom[0x100] = static_cast<std::uint8_t>(rom[0x100] + 0x21);
             return rom;
         },
         "its bytes sum to 0x21, not 0"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        write_file(path("bad.rom"), damage.make(read_file(pxe_e1000)));
        // Two samples are made because the ROM is added twice, once without /err and once with it,
        // and each add needs an image that does not hold it yet.
        sample("image.bin");
        sample("errs.bin");
        ProgramResult added = run_quilx(dir, {"image.bin", "/pci", "bad.rom"});
        // By default the damage is reported on stderr and the ROM is added anyway with status 0.
        EXPECT_EQ(added.exit_status, 0);
        EXPECT_NE(added.err.find("bad.rom is a damaged option ROM: " + damage.words), std::string::npos) << added.err;
        EXPECT_EQ(added.out.find("damaged"), std::string::npos) << "stdout keeps its lines";

        ProgramResult verified = run(QUILX_INSPECT_BINARY, {"--verify", "image.bin"});
        EXPECT_EQ(verified.exit_status, 1);
        EXPECT_NE(verified.err.find("option ROM: " + damage.words), std::string::npos) << verified.err;

        // With /err the same add counts the damage as an error, so its status becomes 1.
        ProgramResult counted = run_quilx(dir, {"/err", "errs.bin", "/pci", "bad.rom"});
        EXPECT_EQ(counted.exit_status, 1) << counted.err;
    }
}

TEST_F(OptionRoms, TheDosAddNamesTheMemberOfTheSameVendorAndDeviceItReplaces)
{
    if (!have({pxe_e1000, efi_e1000})) {
        GTEST_SKIP() << "no ipxe-qemu ROMs";
    }
    copy_in(pxe_e1000, "pxe.rom");
    copy_in(efi_e1000, "efi.rom");
    sample("image.bin");
    ASSERT_EQ(run_quilx(dir, {"image.bin", "/pci", "pxe.rom"}).exit_status, 0);
    ProgramResult replaced = run_quilx(dir, {"image.bin", "/pci", "efi.rom"});
    EXPECT_EQ(replaced.exit_status, 0);
    // The message names the new file, the member it displaces, that member's address and the
    // shared identity.
    EXPECT_NE(replaced.err.find("efi.rom replaces the member pxe.rom of the same vendor and device (4086:0000, "
                                "vendor 8086 device 100e)"),
              std::string::npos)
        << replaced.err;
    // The old member has to be gone, not merely joined by the new one.
    EXPECT_TRUE(member_named("image.bin", "pxe.rom").is_null());
    EXPECT_FALSE(member_named("image.bin", "efi.rom").is_null());
}

// A folder unpacked from a sample with pxe-e1000 added, its manifest and the index of the PCI
// entry.
struct Unpacked {
    Json manifest;
    // An index into manifest["members"], counted from 0; it stays 0 if no entry has the kind
    // "pci".
    std::size_t pci = 0;
};

struct OptionRomBuilds : OptionRoms {
    Unpacked unpack()
    {
        copy_in(pxe_e1000, "pxe.rom");
        sample("image.bin");
        EXPECT_EQ(run_quilx(dir, {"image.bin", "/pci", "pxe.rom"}).exit_status, 0);
        // A folder left by an earlier unpack must not mix with the new one.
        std::filesystem::remove_all(path("work"));
        EXPECT_EQ(run(QUILX_INSPECT_BINARY, {"--unpack", "work", "image.bin"}).exit_status, 0);
        Unpacked unpacked;
        unpacked.manifest = Json::parse(text_of(read_file(path("work/manifest.json"))));
        for (std::size_t i = 0; i < unpacked.manifest["members"].size(); ++i) {
            if (unpacked.manifest["members"][i]["kind"] == "pci") {
                unpacked.pci = i;
            }
        }
        return unpacked;
    }

    // Writes the manifest as the test has changed it into the unpacked folder, then builds from
    // that folder.
    ProgramResult build(const Json& manifest)
    {
        std::string text = manifest.dump(2);
        write_file(path("work/manifest.json"), Bytes(text.begin(), text.end()));
        // With the old result removed, the presence of "built.bin" afterwards tells whether this
        // run wrote it.
        std::filesystem::remove(path("built.bin"));
        return run(QUILX_BUILD_BINARY, {"work", "built.bin"});
    }
};

TEST_F(OptionRomBuilds, TheManifestCarriesTheIdentityAndTheDiffItsChange)
{
    if (!have({pxe_e1000, pxe_rtl8139})) {
        GTEST_SKIP() << "no ipxe-qemu ROMs";
    }
    Unpacked unpacked = unpack();
    // These are references into the manifest, so the change to the entry below reaches build()
    // without being copied back.
    Json& entry = unpacked.manifest["members"][unpacked.pci];
    const Json& facts = entry["image"];
    EXPECT_EQ(facts["pci_id"], "8086:100e");
    // The manifest holds the class code as six hexadecimal digits in text, whereas the inspection
    // gives it as a number.
    EXPECT_EQ(facts["pci_class_code"], "020000");
    EXPECT_EQ(facts["rom_length"], 75264);
    EXPECT_EQ(facts["rom_sum"], 0);

    // "file" at another file of the folder: its name becomes the stored name.
    copy_in(pxe_rtl8139, "work/rtl.rom");
    entry["file"] = "rtl.rom";
    ProgramResult built = build(unpacked.manifest);
    ASSERT_EQ(built.exit_status, 0) << built.err;
    EXPECT_EQ(built.err, "");
    EXPECT_FALSE(member_named("built.bin", "rtl.rom").is_null());
    ProgramResult diff = run(QUILX_INSPECT_BINARY, {"--diff", "image.bin", "--text", "built.bin"});
    EXPECT_NE(diff.out.find("(PCI ID 8086:100e -> 10ec:8139)"), std::string::npos) << diff.out;
    ProgramResult json = run(QUILX_INSPECT_BINARY, {"--diff", "image.bin", "built.bin"});
    // The member is copied out of the parsed document, which is a temporary and ends with this
    // statement. Index 0 is enough because one member was changed.
    Json change = Json::parse(json.out)["members"][0];
    EXPECT_EQ(change["old"]["option_rom"]["pci_id"], "8086:100e");
    EXPECT_EQ(change["new"]["option_rom"]["pci_id"], "10ec:8139");
}

TEST_F(OptionRomBuilds, ARomThatWouldReplaceAKeptEntryIsRefusedNamingBoth)
{
    if (!have({pxe_e1000, efi_e1000})) {
        GTEST_SKIP() << "no ipxe-qemu ROMs";
    }
    Unpacked unpacked = unpack();
    copy_in(efi_e1000, "work/efi.rom");
    // The new entry has no "row", and so the message below calls it "new". Its slot differs from
    // the existing entry's, which does not help: the clash is by vendor and device.
    unpacked.manifest["members"].push_back({{"kind", "pci"}, {"slot", "B"}, {"file", "efi.rom"}});
    // Taken after the entry was appended, the size is also its number in the message, which counts
    // from 1.
    std::size_t added = unpacked.manifest["members"].size();
    ProgramResult built = build(unpacked.manifest);
    EXPECT_EQ(built.exit_status, 1);
    unsigned row = unpacked.manifest["members"][unpacked.pci]["row"];
    // The kept entry's index counts from 0 and the message from 1, so index 3 would be "member 4".
    std::string kept = "member " + std::to_string(unpacked.pci + 1) + " (row " + std::to_string(row) + ", pci)";
    EXPECT_NE(built.err.find("member " + std::to_string(added) +
                             " (new, pci): its ROM (vendor 8086, device 100e) "
                             "would replace the ROM of the same vendor and device of " +
                             kept),
              std::string::npos)
        << built.err;
    EXPECT_FALSE(path_exists(path("built.bin")));
}

TEST_F(OptionRomBuilds, ADamagedRomIsRefusedUnlessItsEntryAcceptsIt)
{
    if (!have({pxe_e1000, pxe_rtl8139})) {
        GTEST_SKIP() << "no ipxe-qemu ROMs";
    }
    Unpacked unpacked = unpack();
    Bytes rtl = read_file(pxe_rtl8139);
    // The length byte of this ROM says 148 units, which is 75776 bytes. Its identity differs from
    // the unpacked ROM's, so the damage alone can cause the refusal.
    write_file(path("work/cut.rom"), Bytes(rtl.begin(), rtl.begin() + 30000));
    unpacked.manifest["members"].push_back({{"kind", "pci"}, {"slot", "B"}, {"file", "cut.rom"}});
    ProgramResult refused = build(unpacked.manifest);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("its file is a damaged option ROM: its length byte says 75776 bytes, only 30000 are "
                               "there"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(path_exists(path("built.bin")));

    // The permission stands in the entry itself. The manifest is otherwise the one just refused,
    // so this flag alone makes the difference.
    unpacked.manifest["members"].back()["accept_damaged"] = true;
    ProgramResult accepted = build(unpacked.manifest);
    EXPECT_EQ(accepted.exit_status, 0) << accepted.err;
    EXPECT_FALSE(member_named("built.bin", "cut.rom").is_null());
    // Accepting the damage lets the build through but does not hide it: --verify still fails on
    // the result.
    EXPECT_EQ(run(QUILX_INSPECT_BINARY, {"--verify", "built.bin"}).exit_status, 1);
}

}  // namespace
