// quilx-sample: writes a synthetic RomImage to try the tool on, and on request the small input
// files a first tour uses (a VGA option ROM and a 16-colour BMP logo).
//
//   quilx-sample [--size SIZE] [--layout LAYOUT] [--tour-files DIR] [OUTPUT]
//
// The image holds the system BIOS member at the chain origin, stored ("-lh0-") component members
// (a VGA ROM, a logo, OEM code, a CPU microcode update), the boot-block marker record, a
// microcode update record in the microcode area and consistent checksums. Images of 320 KiB and
// more have a banked boot block with an empty VGA area behind a "BtBkVgaRom" block, so that
// "/btvga" can fill it. The "classic" layout is a 128 KiB image with its microcode area at 0xC000
// in the last bank and no CPU microcode member.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/boot_marker.h"
#include "image/checksums.h"
#include "image/layout.h"
#include "image/option_rom.h"
#include "image/vga_area.h"
#include "lzh/crc16.h"
#include "lzh/member_header.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/whole_files.h"
#include "reports/microcode.h"
#include "programs/program_options.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view usage_text =
    "Usage: quilx-sample [--size SIZE] [--layout LAYOUT] [--tour-files DIR] [OUTPUT]\n"
    "       quilx-sample --help | --version\n"
    "Writes a synthetic BIOS image to OUTPUT (512K, layout large, by default) and,\n"
    "with --tour-files, the files vga.rom, logo.bmp, code.bin, isa.rom, pci.rom and\n"
    "microcode.bin into DIR.\n"
    "  SIZE    128K to 1M in steps of 64K\n"
    "  LAYOUT  large (320K to 1M), bios-at-zero (128K to 256K),\n"
    "          components-at-zero (192K to 256K), classic (128K, microcode at C000h)\n";

constexpr std::uint32_t kib = 1024;
constexpr std::uint32_t step_size = 64 * kib;
constexpr std::uint32_t smallest_size = 128 * kib;
constexpr std::uint32_t largest_size = 1024 * kib;
constexpr std::uint32_t large_size = 320 * kib;  // from here on the image is a large one

// Where things stand in the last bank of every layout (offsets from its start).
constexpr std::uint32_t marker_offset = 0xF800;
constexpr std::uint16_t area_end_word = 0x8000;  // the compressed area ends 32 KiB into the bank
constexpr std::uint16_t checksum_word = 0xF000;  // checksum pair in the last 4 KiB
constexpr std::uint16_t last_bank_nibble = 0x000F;
constexpr std::uint32_t microcode_offset = 0xE800;
constexpr std::uint32_t classic_microcode_offset = 0xC000;
constexpr std::uint32_t boot_block_vga_offset = 0x8000;  // at the end of the compressed area

enum class LayoutKind { large, bios_at_zero, components_at_zero, classic };

struct LayoutChoice {
    std::string_view name;
    LayoutKind kind;
    std::uint32_t smallest;
    std::uint32_t largest;
    std::uint32_t default_size;
};

// The first layout whose sizes hold a given --size is the one taken without --layout.
constexpr LayoutChoice layout_choices[] = {
    {"large", LayoutKind::large, large_size, largest_size, 512 * kib},
    {"bios-at-zero", LayoutKind::bios_at_zero, smallest_size, large_size - step_size, smallest_size},
    {"components-at-zero", LayoutKind::components_at_zero, 192 * kib, large_size - step_size, 256 * kib},
    {"classic", LayoutKind::classic, smallest_size, smallest_size, smallest_size},
};

// Positions are absolute; the words are those of the marker record.
struct SamplePlan {
    std::uint32_t size = 0;
    std::uint32_t system_bios_position = 0;
    std::uint32_t components_position = 0;
    std::uint32_t marker_position = 0;
    std::uint16_t checksum_word = 0;
    std::uint16_t microcode_word = 0;
    std::uint32_t microcode_position = 0;
    std::optional<std::uint32_t> boot_block_vga_marker;
    bool microcode_member = false;
};

SamplePlan plan_for(LayoutKind kind, std::uint32_t size)
{
    std::uint32_t last_bank = size - bank_size;
    SamplePlan plan;
    plan.size = size;
    plan.components_position = bank_size;
    plan.marker_position = last_bank + marker_offset;
    plan.checksum_word = checksum_word;
    plan.microcode_word = microcode_offset;
    plan.microcode_position = last_bank + microcode_offset;
    plan.microcode_member = true;
    switch (kind) {
    case LayoutKind::large:
        // The bank nibble names the last bank: the boot block is banked and takes "/btvga"; the
        // microcode word of a large image names its bank the same way.
        plan.checksum_word = checksum_word | last_bank_nibble;
        plan.microcode_word = static_cast<std::uint16_t>(microcode_offset | (last_bank / bank_size));
        plan.boot_block_vga_marker = last_bank + boot_block_vga_offset;
        break;
    case LayoutKind::bios_at_zero:
        break;
    case LayoutKind::components_at_zero:
        plan.system_bios_position = size - boot_block_size;
        plan.components_position = 0;
        break;
    case LayoutKind::classic:
        plan.microcode_word = classic_microcode_offset;
        plan.microcode_position = last_bank + classic_microcode_offset;
        plan.microcode_member = false;
        break;
    }
    return plan;
}

Bytes pattern(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// A stored ("-lh0-") member as a member file holds it: header, data and the end byte.
Bytes stored_member(const std::string& name, const char* load_address, const Bytes& data)
{
    MemberHeader header = start_new_header(name);
    header.packed_size = static_cast<std::uint32_t>(data.size());
    header.original_size = header.packed_size;
    header.data_crc = update_crc16(0, data.data(), data.size());
    finish_new_header(header, parse_load_address(load_address), true);
    seal_header(header);
    Bytes member(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(header_length(header)));
    member.insert(member.end(), data.begin(), data.end());
    member.push_back(0);
    return member;
}

// The PCI class code of an option ROM's device (base class, sub-class, programming interface).
struct DeviceClass {
    std::uint8_t base;
    std::uint8_t sub;
    std::uint8_t interface;
};
constexpr DeviceClass vga_controller = {3, 0, 0};
constexpr DeviceClass ethernet_controller = {2, 0, 0};

// An option ROM of body.size() bytes (a whole number of 512-byte blocks): 0x55 0xAA, the length
// byte, a PCI data structure of a device of the class at 0x1C, and a last byte that makes the
// 8-bit sum of the whole ROM 0.
Bytes option_rom(Bytes body, std::uint16_t vendor, std::uint16_t device, DeviceClass device_class = vga_controller)
{
    constexpr std::uint16_t pci_data = 0x1C;
    Bytes rom = std::move(body);
    auto blocks = static_cast<std::uint8_t>(rom.size() / option_rom_block_size);
    write_option_rom_header(rom, blocks, pci_data);
    std::uint8_t* pcir = rom.data() + pci_data;
    std::memcpy(pcir, "PCIR", 4);
    write_le16(pcir + pci_identifiers_offset, vendor);
    write_le16(pcir + pci_identifiers_offset + 2, device);
    write_le16(pcir + 8, 0);        // no vital product data
    write_le16(pcir + 0x0A, 0x18);  // the structure's length
    pcir[0x0C] = 0;                 // its revision
    pcir[0x0D] = device_class.interface;
    pcir[0x0E] = device_class.sub;
    pcir[0x0F] = device_class.base;
    write_le16(pcir + 0x10, blocks);
    write_le16(pcir + 0x12, 1);  // code revision
    pcir[0x14] = 0;              // x86 code
    pcir[0x15] = 0x80;           // the last image
    rom.back() = 0;
    rom.back() = static_cast<std::uint8_t>(0x100 - option_rom_sum(rom));
    return rom;
}

// Option ROM code space of a size with a text in it: mostly empty, so that it compresses well;
// the initialisation entry at offset 3 returns at once.
Bytes rom_body(std::uint32_t size, std::string_view text)
{
    Bytes body(size, 0);
    body[3] = 0xCB;
    std::memcpy(body.data() + 0x40, text.data(), text.size());
    return body;
}

// The tour's VGA ROM: 16 KiB.
Bytes tour_vga_rom()
{
    return option_rom(rom_body(16 * kib, "QUILX sample VGA option ROM"), 0x1234, 0x6789);
}

// The common jobs' PCI option ROM, of a network controller: 8 KiB.
Bytes tour_pci_rom()
{
    return option_rom(rom_body(8 * kib, "QUILX sample network option ROM"), 0x1234, 0x1001, ethernet_controller);
}

// The common jobs' ISA option ROM: 4 KiB, 0x55 0xAA, the length byte and an 8-bit sum of 0,
// without a PCI data structure.
Bytes tour_isa_rom()
{
    constexpr std::uint32_t block = 512;
    Bytes rom = rom_body(4 * kib, "QUILX sample ISA option ROM");
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[2] = static_cast<std::uint8_t>(rom.size() / block);
    rom.back() = static_cast<std::uint8_t>(0x100 - header_checksum(rom.data(), rom.size()));
    return rom;
}

// The common jobs' OEM code: 1 KiB of a pattern.
Bytes tour_code()
{
    return pattern(kib, 4);
}

struct MicrocodeRecordSpec {
    std::uint32_t update_id;
    std::uint32_t cpuid;
    std::uint8_t package_flags;
};

// One processor microcode update record: its header dwords are non-zero and all its dwords add
// up to 0 (the last one balances the sum).
Bytes microcode_record(const MicrocodeRecordSpec& fields)
{
    Bytes record = pattern(microcode_record_size, fields.cpuid);
    const std::uint32_t header[] = {1, fields.update_id, 0x19990101, fields.cpuid, 0x100, 1};
    for (std::size_t i = 0; i < std::size(header); ++i) {
        write_le32(record.data() + 4 * i, header[i]);
    }
    record[24] = fields.package_flags;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 < microcode_record_size; i += 4) {
        sum += read_le32(record.data() + i);
    }
    write_le32(record.data() + microcode_record_size - 4, 0u - sum);
    return record;
}

// A 16-colour Windows BMP: a 160 x 48 picture of nested frames in the 16 text-mode colours.
Bytes tour_logo_bmp()
{
    constexpr std::uint32_t width = 160;
    constexpr std::uint32_t height = 48;
    constexpr std::uint32_t colours = 16;
    constexpr std::uint32_t row_bytes = width / 2;  // a multiple of 4: no padding
    constexpr std::uint32_t pixels_offset = 14 + 40 + colours * 4;
    constexpr std::uint8_t palette[colours][3] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    Bytes bmp(pixels_offset + row_bytes * height, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    write_le32(bmp.data() + 2, static_cast<std::uint32_t>(bmp.size()));
    write_le32(bmp.data() + 10, pixels_offset);
    write_le32(bmp.data() + 14, 40);
    write_le32(bmp.data() + 18, width);
    write_le32(bmp.data() + 22, height);
    write_le16(bmp.data() + 26, 1);  // planes
    write_le16(bmp.data() + 28, 4);  // bits per pixel
    write_le32(bmp.data() + 34, row_bytes * height);
    write_le32(bmp.data() + 46, colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        std::uint8_t* entry = bmp.data() + 54 + 4 * i;
        entry[0] = palette[i][2];  // blue, green, red
        entry[1] = palette[i][1];
        entry[2] = palette[i][0];
    }
    for (std::uint32_t y = 0; y < height; ++y) {  // bottom row first
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t edge = std::min(std::min(x, width - 1 - x), std::min(y, height - 1 - y));
            auto index = static_cast<std::uint8_t>(edge / 3 % colours);
            std::uint8_t& byte = bmp[pixels_offset + y * row_bytes + x / 2];
            byte = static_cast<std::uint8_t>(byte | (x % 2 == 0 ? index << 4 : index));
        }
    }
    return bmp;
}

void put(Bytes& image, std::uint32_t position, const Bytes& bytes)
{
    std::memcpy(image.data() + position, bytes.data(), bytes.size());
}

Bytes sample_image(const SamplePlan& plan)
{
    Bytes image(plan.size, 0xFF);
    put(image, plan.system_bios_position, stored_member("system.bin", "5000:0", pattern(0x6000, 1)));
    std::vector<Bytes> members = {
        stored_member("vga.rom", "4080:0", option_rom(pattern(16 * 512, 0x1234), 0x1234, 0x5678)),
        stored_member("logo.bmp", "4000:0", pattern(0x900, 2)),
        stored_member("oemcode.bin", "4012:0", pattern(0x400, 3)),
    };
    if (plan.microcode_member) {
        members.push_back(stored_member("cpucode.bin", "4001:0", microcode_record({0x2B, 0x0686, 0x01})));
    }
    std::uint32_t position = plan.components_position;
    for (const Bytes& member : members) {
        put(image, position, member);
        position += static_cast<std::uint32_t>(member.size());
    }
    write_boot_marker(image, plan.marker_position, BootMarkerWords{plan.checksum_word, area_end_word, plan.microcode_word});
    put(image, plan.microcode_position, microcode_record({0x2A, 0x0633, 0x10}));
    if (plan.boot_block_vga_marker) {
        std::copy(vga_area_marker.begin(), vga_area_marker.end(), image.begin() + *plan.boot_block_vga_marker);
    }
    return image;
}

bool write_whole_file(const std::string& name, const Bytes& bytes)
{
    WriteResult written = write_file_replacing(name, bytes);
    if (!written.ok()) {
        console_write("quilx-sample: can't write " + name + ": " + write_failure_text(written) + "\n");
        return false;
    }
    return true;
}

// The checksums are brought up to date as quilx does it at the end of a run.
bool fix_checksums(Bytes& image)
{
    ImageLayout layout;
    if (find_image_layout(image, layout) != LayoutStatus::found) {
        console_write("quilx-sample: the image has no layout to fix the checksums of\n");
        return false;
    }
    fix_image_checksums(image, layout);
    return true;
}

// The tour's files, and those of the common jobs: OEM code, an ISA and a PCI option ROM, and one
// processor microcode update record (for a processor that the sample's records do not name).
bool write_tour_files(const std::string& directory)
{
    return write_whole_file(directory + "/vga.rom", tour_vga_rom()) &&
           write_whole_file(directory + "/logo.bmp", tour_logo_bmp()) &&
           write_whole_file(directory + "/code.bin", tour_code()) &&
           write_whole_file(directory + "/isa.rom", tour_isa_rom()) &&
           write_whole_file(directory + "/pci.rom", tour_pci_rom()) &&
           write_whole_file(directory + "/microcode.bin", microcode_record({0x2C, 0x06A1, 0x04}));
}

// "128K", "512k", "1M": a number of KiB or MiB.
std::optional<std::uint32_t> parse_size(std::string_view text)
{
    std::uint32_t number = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number <= largest_size; ++i) {
        number = number * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (i == 0 || i + 1 != text.size() || number > largest_size) {
        return std::nullopt;
    }
    switch (text[i]) {
    case 'K':
    case 'k':
        return number * kib;
    case 'M':
    case 'm':
        return number <= largest_size / (kib * kib) ? std::optional<std::uint32_t>(number * kib * kib) : std::nullopt;
    default:
        return std::nullopt;
    }
}

const LayoutChoice* find_layout(std::string_view name)
{
    for (const LayoutChoice& choice : layout_choices) {
        if (choice.name == name) {
            return &choice;
        }
    }
    return nullptr;
}

const LayoutChoice* layout_for_size(std::uint32_t size)
{
    for (const LayoutChoice& choice : layout_choices) {
        if (size >= choice.smallest && size <= choice.largest) {
            return &choice;
        }
    }
    return nullptr;
}

struct CommandLine {
    StandardOption standard = StandardOption::none;
    std::string error;  // not empty: the line does not fit, for this reason
    std::optional<std::uint32_t> size;
    const LayoutChoice* layout = nullptr;
    std::string tour_directory;
    std::string output;
};

// Takes "--name VALUE" or "--name=VALUE"; a value is never an option-like word.
void take_option(CommandLine& line, std::string_view word, int& index, int argc, char** argv)
{
    std::string_view name = word.substr(0, word.find('='));
    std::optional<std::string_view> value;
    if (name.size() < word.size()) {
        value = word.substr(name.size() + 1);
    } else if (index + 1 < argc) {
        value = argv[++index];
    }
    if (!value || value->empty() || value->front() == '-') {
        line.error = std::string(name) + " needs a value";
    } else if (name == "--size") {
        line.size = parse_size(*value);
        if (!line.size || *line.size < smallest_size || *line.size > largest_size || *line.size % step_size != 0) {
            line.error = "--size " + std::string(*value) + ": sizes are 128K to 1M in steps of 64K";
        }
    } else if (name == "--layout") {
        line.layout = find_layout(*value);
        if (line.layout == nullptr) {
            line.error = "--layout " + std::string(*value) + ": no such layout";
        }
    } else if (name == "--tour-files") {
        line.tour_directory = std::string(*value);
    } else {
        line.error = std::string(name) + ": no such option";
    }
}

CommandLine read_command_line(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc && line.error.empty(); ++i) {
        std::string_view word = argv[i];
        line.standard = standard_option(word);
        if (line.standard != StandardOption::none) {
            return line;
        }
        if (word.starts_with("--")) {
            take_option(line, word, i, argc, argv);
        } else if (word.starts_with("-")) {
            line.error = std::string(word) + ": no such option";
        } else if (line.output.empty()) {
            line.output = std::string(word);
        } else {
            line.error = "one OUTPUT only";
        }
    }
    if (line.error.empty() && line.output.empty() && line.tour_directory.empty()) {
        line.error = "no OUTPUT";
    }
    return line;
}

// The plan of the line's image, or an error text in line.
std::optional<SamplePlan> plan_of(CommandLine& line)
{
    const LayoutChoice* layout = line.layout;
    if (layout == nullptr) {
        layout = line.size ? layout_for_size(*line.size) : &layout_choices[0];
    }
    if (layout == nullptr) {
        line.error = "no layout takes this size";
        return std::nullopt;
    }
    std::uint32_t size = line.size.value_or(layout->default_size);
    if (size < layout->smallest || size > layout->largest) {
        line.error = "the layout " + std::string(layout->name) + " takes other sizes";
        return std::nullopt;
    }
    return plan_for(layout->kind, size);
}

int run_program(int argc, char** argv)
{
    CommandLine line = read_command_line(argc, argv);
    if (line.standard != StandardOption::none) {
        return show_standard_option(line.standard, "quilx-sample", usage_text);
    }
    std::optional<SamplePlan> plan = line.error.empty() ? plan_of(line) : std::nullopt;
    if (!plan) {
        console_write("quilx-sample: " + line.error + "\n");
        return show_usage_error(usage_text);
    }
    return run_within_memory("quilx-sample", [&line, &plan] {
        if (!line.tour_directory.empty() && !write_tour_files(line.tour_directory)) {
            return exit_failure;
        }
        if (!line.output.empty()) {
            Bytes image = sample_image(*plan);
            if (!fix_checksums(image) || !write_whole_file(line.output, image)) {
                return exit_failure;
            }
        }
        return exit_success;
    });
}

}  // namespace

int program_main(int argc, char** argv)
{
    return end_program("quilx-sample", run_program(argc, argv));
}
