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

inline constexpr int manifest_schema = 1;
inline constexpr std::string_view manifest_file_name = "manifest.json";
inline constexpr std::string_view base_file_name = "base.bin";
// The words of an entry's "pack" field.
inline constexpr std::string_view best_packing_word = "best";
inline constexpr std::string_view exact_packing_word = "exact";

struct ManifestEntry {
    std::optional<unsigned> row;  // the listing's row in the base image; none for a new component
    std::string kind;             // a stable kind id ("vga", "oem0", "other", "system_bios")
    std::optional<unsigned> slot;
    std::optional<std::uint16_t> load_segment;  // with load_offset: the load address
    std::uint16_t load_offset = 0;
    std::optional<std::string> name;  // the stored name, one byte a character (U+0000 .. U+00FF)
    std::optional<std::string> file;  // the expanded bytes; none for a member that does not expand
    std::optional<std::string> bitmap;  // a logo's or EPA pattern's BMP picture
    // The user's word that the entry's option ROM is meant as it is, though it is damaged (cut
    // short, its sum not 0, no PCI data structure): the build adds it instead of refusing.
    bool accept_damaged = false;
    // The encoder of the member the build makes from the entry ("pack": "best" or "exact"); a
    // member the build keeps is never packed again for it.
    Packing pack = Packing::exact;
    // What the base holds, for the reader; a build never needs them.
    std::string method;
    std::optional<std::uint32_t> position;
    std::optional<std::uint32_t> packed_size;
    std::optional<std::uint32_t> original_size;
    std::optional<std::uint16_t> crc;
    // The option ROM of a slot member, as the base holds it: its length byte's length, its 8-bit
    // sum, the first PCI image's identifiers ("8086:100e") and class code ("020000"), and the
    // PnP header's product name.
    std::optional<std::uint32_t> rom_length;
    std::optional<std::uint8_t> rom_sum;
    std::optional<std::string> pci_id;
    std::optional<std::string> pci_class_code;
    std::optional<std::string> product_name;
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

// How an entry is named in a message: "member 3 (row 2, vga)" or "member 5 (new, oem0)".
std::string entry_words(const ManifestEntry& entry, std::size_t index);
