// The manifest of an unpacked image (manifest.json beside the member files): what the folder
// holds and what a build puts back. Written and read as JSON; a reader refuses, with the entry
// and the reason, anything it does not know, so that a mistyped field is never ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/codec.h"

// The schema the unpack writes; the reader takes schema 1 too (flat image facts, slots counted
// from 0 for every kind).
inline constexpr int manifest_schema = 2;
inline constexpr int first_manifest_schema = 1;
inline constexpr std::string_view manifest_file_name = "manifest.json";
inline constexpr std::string_view base_file_name = "base.bin";
// The words of an entry's "pack" field.
inline constexpr std::string_view best_packing_word = "best";
inline constexpr std::string_view exact_packing_word = "exact";

// The facts of a member in the base image, as the unpack found them.
struct MemberFacts {
    std::string method;  // the five method bytes as stored ("-lh5-")
    std::optional<std::uint32_t> position;
    std::optional<std::uint32_t> packed_size;
    std::optional<std::uint32_t> original_size;
    std::optional<std::uint16_t> crc;
    std::optional<std::uint64_t> file_size;  // of the member's expansion, the file the unpack wrote
    std::optional<std::string> sha256;       // of that expansion, in hexadecimal
    // The option ROM of a slot member: its length byte's length, its 8-bit sum, the first PCI
    // image's identifiers ("8086:100e") and class code ("020000"), and the PnP header's product
    // name.
    std::optional<std::uint32_t> rom_length;
    std::optional<std::uint8_t> rom_sum;
    std::optional<std::string> pci_id;
    std::optional<std::string> pci_class_code;
    std::optional<std::string> product_name;

    bool empty() const
    {
        return method.empty() && !position && !packed_size && !original_size && !crc && !file_size && !sha256 &&
               !rom_length && !rom_sum && !pci_id && !pci_class_code && !product_name;
    }
};

struct ManifestEntry {
    std::optional<unsigned> row;  // the listing's row in the base image; none for a new component
    std::string kind;             // a stable kind id ("vga", "oem0", "other", "system_bios")
    std::optional<unsigned> slot;               // counted from 0; the manifest writes the listing's [A] or [1]
    std::optional<std::uint16_t> load_segment;  // with load_offset: the load address
    std::uint16_t load_offset = 0;
    std::optional<std::string> name;  // the stored name, one byte a character (U+0000 .. U+00FF)
    std::optional<std::string> file;  // the expanded bytes; none for a member that does not expand
    std::optional<std::string> bitmap;  // a logo's or EPA pattern's BMP picture
    std::optional<std::string> method;  // how the build packs the member: "-lh5-" or "-lh0-"
    // What the base holds at the row, for the reader: a build changes none of them, and refuses
    // an entry whose facts disagree with its base.
    MemberFacts facts;
    // The user's word that the entry's option ROM is meant as it is, though it is damaged (cut
    // short, its sum not 0, no PCI data structure): the build adds it instead of refusing.
    bool accept_damaged = false;
    // The encoder of the member the build makes from the entry ("pack": "best" or "exact"); a
    // member the build keeps is never packed again for it.
    Packing pack = Packing::exact;
};

struct ImageSummary {
    std::uint32_t size = 0;
    bool large_image = false;
    std::uint32_t area_start = 0;
    std::uint32_t area_end = 0;
};

struct Manifest {
    std::string tool_version;
    std::string base = std::string(base_file_name);
    std::optional<ImageSummary> image;
    std::vector<ManifestEntry> members;
};

std::string manifest_json(const Manifest& manifest);

struct ManifestRead {
    std::optional<Manifest> manifest;
    std::string problem;  // why there is none: "member 3: unknown field \"sizes\""
};

// Reads the JSON text of a manifest. Never throws and never reads outside the text.
ManifestRead read_manifest(std::string_view text);

// "4080:0000"; and back from hexadecimal digits, a colon and hexadecimal digits (at most four
// each).
std::string load_address_words(std::uint16_t segment, std::uint16_t offset);
bool read_load_address_words(std::string_view text, std::uint16_t& segment, std::uint16_t& offset);

// A slot as the manifest and the listing show it: the letter or digit of a VGA, PCI or ISA slot
// ("1", "A"), the number of any other kind's.
std::string slot_words(std::string_view kind, unsigned slot);

// How an entry is named in a message: "member 3 (row 2, vga)" or "member 5 (new, oem0)".
std::string entry_words(const ManifestEntry& entry, std::size_t index);
