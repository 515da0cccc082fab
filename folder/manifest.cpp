#include "folder/manifest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "image/component_kinds.h"
#include "image/slots.h"

using Json = nlohmann::ordered_json;

namespace {

// The fields of an entry in schema 1 (its image facts flat among them) and in schema 2 (the facts
// in the entry's "image" object, "method" the packing the build reads).
constexpr std::string_view first_entry_fields[] = {
    "row",        "kind",    "slot",     "load_address",   "name",          "file",
    "bitmap",     "method",  "position", "packed_size",    "original_size", "crc",
    "rom_length", "rom_sum", "pci_id",   "pci_class_code", "product_name",  "accept_damaged",
    "pack",
};
constexpr std::string_view entry_fields[] = {
    "row", "kind", "slot", "load_address", "name", "method", "file", "bitmap", "image", "accept_damaged", "pack",
};
constexpr std::string_view facts_fields[] = {
    "position", "packed_size", "original_size", "crc",    "method",         "file_size",
    "sha256",   "rom_length",  "rom_sum",       "pci_id", "pci_class_code", "product_name",
};
// A manifest nests four levels deep; a value nested far deeper is refused before it is built (its
// copies and its destruction recurse as deep as it nests).
constexpr std::size_t deepest_nesting = 64;

// Checks the structure of a JSON text before a value is built from it: no deeper nesting than
// deepest_nesting, and no key twice in one object (a value holds only one of them, so the other
// would be ignored without a word). The parser that calls it keeps its own state in a list, not
// on the stack.
struct StructureCheck final : nlohmann::json_sax<Json> {
    std::vector<std::set<std::string>> open_scopes;  // the keys of each open object (none: an array)
    std::string problem;

    bool enter()
    {
        if (open_scopes.size() >= deepest_nesting) {
            problem = "nests deeper than " + std::to_string(deepest_nesting) + " levels";
            return false;
        }
        open_scopes.emplace_back();
        return true;
    }
    bool leave()
    {
        open_scopes.pop_back();
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool key(string_t& key) override
    {
        if (!open_scopes.back().insert(key).second) {
            problem = "holds the field \"" + key + "\" twice in one object";
            return false;
        }
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override
    {
        error_position = position;
        return false;
    }
    std::optional<std::size_t> error_position;  // the byte the parser stopped at, counted from 1
};

// The control characters that JSON lets stand raw in a string but a terminal acts on (DEL and
// U+0080 .. U+009F, whose UTF-8 form starts with 0xC2) as \u escapes: a manifest shown with cat or
// less never drives the terminal. The text's other bytes are kept.
std::string with_controls_escaped(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte == 0x7F ? 0x7Fu : static_cast<unsigned>(next));
            escaped += code;
            i += byte == 0x7F ? 0 : 1;
        } else {
            escaped += text[i];
        }
    }
    return escaped;
}

// Where the parser stopped, as an editor shows it: "is no valid JSON at line 3, column 7 (near
// "x")". Lines count line feeds; columns count bytes from 1.
std::string invalid_json_words(std::string_view text, std::size_t position)
{
    std::size_t at = std::min(position == 0 ? 0 : position - 1, text.size());
    std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    std::size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    std::size_t column = line_start == std::string_view::npos || at == 0 ? at + 1 : at - line_start;
    std::string words = "is no valid JSON at line " + std::to_string(line) + ", column " + std::to_string(column);
    if (at >= text.size()) {
        return words + " (the text ends early)";
    }
    std::string near;
    for (char c : text.substr(at, 12)) {
        if (c == '\n') {
            break;
        }
        near += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return words + " (near \"" + near + "\")";
}

constexpr std::string_view top_fields[] = {"schema", "tool_version", "base", "image", "members"};
constexpr std::string_view image_fields[] = {"size", "large_image", "area_start", "area_end"};

// A stored name (any bytes) as UTF-8, one code point a byte, and back.
std::string name_as_utf8(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::optional<std::string> name_from_utf8(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            bytes += text[i];
            continue;
        }
        // Only the two-byte forms of U+0080 .. U+00FF.
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size()) {
            return std::nullopt;
        }
        auto next = static_cast<unsigned char>(text[++i]);
        bytes += static_cast<char>(((byte & 0x03) << 6) | (next & 0x3F));
    }
    return bytes;
}

// The slot family of a kind whose slots the listing shows by letter or digit (VGA, PCI, ISA).
const SlotFamily* slot_family_of_kind(std::string_view kind)
{
    std::optional<std::uint16_t> segment = segment_of_kind_id(kind, 0);
    return segment ? slot_family_of_segment(*segment) : nullptr;
}

// Whether the kind has slots (the slot families and the groups); the other kinds have one
// segment.
bool kind_has_slots(std::string_view kind)
{
    return segment_of_kind_id(kind, 1).has_value();
}

Json facts_json(const MemberFacts& facts)
{
    Json json = Json::object();
    if (facts.position) {
        json["position"] = *facts.position;
    }
    if (facts.packed_size) {
        json["packed_size"] = *facts.packed_size;
    }
    if (facts.original_size) {
        json["original_size"] = *facts.original_size;
    }
    if (facts.crc) {
        json["crc"] = *facts.crc;
    }
    if (!facts.method.empty()) {
        json["method"] = name_as_utf8(facts.method);
    }
    if (facts.file_size) {
        json["file_size"] = *facts.file_size;
    }
    if (facts.sha256) {
        json["sha256"] = *facts.sha256;
    }
    if (facts.rom_length) {
        json["rom_length"] = *facts.rom_length;
    }
    if (facts.rom_sum) {
        json["rom_sum"] = *facts.rom_sum;
    }
    if (facts.pci_id) {
        json["pci_id"] = *facts.pci_id;
    }
    if (facts.pci_class_code) {
        json["pci_class_code"] = *facts.pci_class_code;
    }
    if (facts.product_name) {
        json["product_name"] = name_as_utf8(*facts.product_name);
    }
    return json;
}

Json entry_json(const ManifestEntry& entry)
{
    Json json = Json::object();
    if (entry.row) {
        json["row"] = *entry.row;
    }
    json["kind"] = entry.kind;
    if (entry.slot && (kind_has_slots(entry.kind) || *entry.slot != 0)) {
        const SlotFamily* family = slot_family_of_kind(entry.kind);
        json["slot"] = family != nullptr ? Json(slot_words(entry.kind, *entry.slot)) : Json(*entry.slot);
    }
    if (entry.load_segment) {
        json["load_address"] = load_address_words(*entry.load_segment, entry.load_offset);
    }
    if (entry.name) {
        json["name"] = name_as_utf8(*entry.name);
    }
    if (entry.method) {
        json["method"] = name_as_utf8(*entry.method);
    }
    json["file"] = entry.file ? Json(*entry.file) : Json(nullptr);
    if (entry.bitmap) {
        json["bitmap"] = *entry.bitmap;
    }
    if (entry.accept_damaged) {
        json["accept_damaged"] = true;
    }
    if (entry.pack == Packing::best) {
        json["pack"] = std::string(best_packing_word);
    }
    if (!entry.facts.empty()) {
        json["image"] = facts_json(entry.facts);
    }
    return json;
}

template <std::size_t count>
std::optional<std::string> unknown_field(const Json& object, const std::string_view (&known)[count])
{
    for (const auto& item : object.items()) {
        if (std::find(std::begin(known), std::end(known), item.key()) == std::end(known)) {
            return "unknown field \"" + item.key() + "\"";
        }
    }
    return std::nullopt;
}

// A whole number of the JSON value within 0 .. limit.
std::optional<std::uint64_t> whole_number(const Json& value, std::uint64_t limit)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        return number <= limit ? std::optional(number) : std::nullopt;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        auto number = static_cast<std::uint64_t>(value.get<std::int64_t>());
        return number <= limit ? std::optional(number) : std::nullopt;
    }
    return std::nullopt;
}

struct FieldReader {
    const Json& object;
    std::string problem;

    const Json* find(std::string_view key) const
    {
        auto found = object.find(std::string(key));
        return found == object.end() || found->is_null() ? nullptr : &*found;
    }

    template <typename Number>
    void number(std::string_view key, std::optional<Number>& out, std::uint64_t limit)
    {
        if (const Json* value = find(key); value != nullptr && problem.empty()) {
            std::optional<std::uint64_t> read = whole_number(*value, limit);
            if (!read) {
                problem = "field \"" + std::string(key) + "\" is no whole number from 0 to " + std::to_string(limit);
                return;
            }
            out = static_cast<Number>(*read);
        }
    }

    void flag(std::string_view key, bool& out)
    {
        if (const Json* value = find(key); value != nullptr && problem.empty()) {
            if (!value->is_boolean()) {
                problem = "field \"" + std::string(key) + "\" is neither true nor false";
                return;
            }
            out = value->get<bool>();
        }
    }

    void text(std::string_view key, std::optional<std::string>& out)
    {
        if (const Json* value = find(key); value != nullptr && problem.empty()) {
            if (!value->is_string()) {
                problem = "field \"" + std::string(key) + "\" is no string";
                return;
            }
            out = value->get<std::string>();
        }
    }
};

std::string lower_case(std::string text)
{
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// The slot as the listing shows it: a letter or digit of the kind's slot family ("A", "1"), or a
// number for the groups; schema 1 counted every kind's slots from 0.
std::optional<unsigned> read_slot(const Json& value, const std::string& kind, int schema, std::string& problem)
{
    const SlotFamily* family = slot_family_of_kind(kind);
    if (family == nullptr || schema == first_manifest_schema) {
        std::optional<std::uint64_t> number = whole_number(value, 0xFFFF);
        if (!number) {
            problem = "field \"slot\" is no whole number from 0 to 65535";
        } else if (family != nullptr && *number >= family_slot_count(*family)) {
            problem = "field \"slot\" of kind \"" + kind + "\" is no slot of it (0 to " +
                      std::to_string(family_slot_count(*family) - 1) + " in schema 1)";
            return std::nullopt;
        }
        return number ? std::optional(static_cast<unsigned>(*number)) : std::nullopt;
    }
    std::string shown;
    for (unsigned index = 0; index < family_slot_count(*family); ++index) {
        char character = slot_character(*family, index);
        shown += (shown.empty() ? "\"" : ", \"") + std::string(1, character) + "\"";
        if (value.is_string() && value.get<std::string>() == std::string(1, character)) {
            return index;
        }
    }
    problem = "field \"slot\" of kind \"" + kind + "\" is a slot as the listing shows it: one of " + shown;
    return std::nullopt;
}

bool read_facts(const Json& json, MemberFacts& facts, std::string& problem)
{
    FieldReader reader{json, {}};
    std::optional<std::string> method;
    reader.number("position", facts.position, 0xFFFFFFFFu);
    reader.number("packed_size", facts.packed_size, 0xFFFFFFFFu);
    reader.number("original_size", facts.original_size, 0xFFFFFFFFu);
    reader.number("crc", facts.crc, 0xFFFF);
    reader.number("file_size", facts.file_size, 0xFFFFFFFFu);
    reader.text("sha256", facts.sha256);
    reader.text("method", method);
    reader.number("rom_length", facts.rom_length, 0xFFFFFFFFu);
    reader.number("rom_sum", facts.rom_sum, 0xFF);
    reader.text("pci_id", facts.pci_id);
    reader.text("pci_class_code", facts.pci_class_code);
    std::optional<std::string> product_name;
    reader.text("product_name", product_name);
    problem = reader.problem;
    if (method) {
        facts.method = name_from_utf8(*method).value_or("");
    }
    if (product_name) {
        facts.product_name = name_from_utf8(*product_name).value_or(*product_name);
    }
    return problem.empty();
}

std::optional<ManifestEntry> read_entry(const Json& json, int schema, std::string& problem)
{
    if (!json.is_object()) {
        problem = "is no JSON object";
        return std::nullopt;
    }
    std::optional<std::string> unknown =
        schema == first_manifest_schema ? unknown_field(json, first_entry_fields) : unknown_field(json, entry_fields);
    if (unknown) {
        problem = *unknown;
        return std::nullopt;
    }
    ManifestEntry entry;
    FieldReader reader{json, {}};
    std::optional<std::string> kind;
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> method;
    reader.number("row", entry.row, 0xFFFF);
    reader.text("kind", kind);
    reader.text("load_address", address);
    reader.text("name", name);
    reader.text("file", entry.file);
    reader.text("bitmap", entry.bitmap);
    if (schema == first_manifest_schema) {
        std::string facts_problem;
        if (reader.problem.empty() && !read_facts(json, entry.facts, facts_problem)) {
            reader.problem = facts_problem;
        }
    } else {
        reader.text("method", method);
    }
    reader.flag("accept_damaged", entry.accept_damaged);
    std::optional<std::string> pack;
    reader.text("pack", pack);
    problem = reader.problem;
    if (!problem.empty()) {
        return std::nullopt;
    }
    if (!kind) {
        problem = "has no kind";
        return std::nullopt;
    }
    entry.kind = lower_case(*kind);
    if (const Json* slot = reader.find("slot")) {
        entry.slot = read_slot(*slot, entry.kind, schema, problem);
        if (!entry.slot) {
            return std::nullopt;
        }
    }
    if (const Json* facts = reader.find("image")) {
        if (!facts->is_object()) {
            problem = "field \"image\" is no JSON object";
            return std::nullopt;
        }
        if (std::optional<std::string> unknown_fact = unknown_field(*facts, facts_fields)) {
            problem = "image: " + *unknown_fact;
            return std::nullopt;
        }
        if (!read_facts(*facts, entry.facts, problem)) {
            problem = "image: " + problem;
            return std::nullopt;
        }
    }
    if (pack && *pack != best_packing_word && *pack != exact_packing_word) {
        problem = "field \"pack\" is neither \"best\" nor \"exact\"";
        return std::nullopt;
    }
    entry.pack = pack && *pack == best_packing_word ? Packing::best : Packing::exact;
    if (address) {
        std::uint16_t segment = 0;
        if (!read_load_address_words(*address, segment, entry.load_offset)) {
            problem = "load_address \"" + *address + "\" is no SEGMENT:OFFSET in hexadecimal";
            return std::nullopt;
        }
        entry.load_segment = segment;
    }
    if (name) {
        entry.name = name_from_utf8(*name);
        if (!entry.name) {
            problem = "the name holds a character above U+00FF (one byte a character)";
            return std::nullopt;
        }
    }
    if (method) {
        entry.method = name_from_utf8(*method).value_or("");
    }
    return entry;
}

std::optional<ImageSummary> read_image_summary(const Json& json, std::string& problem)
{
    if (!json.is_object()) {
        problem = "field \"image\" is no JSON object";
        return std::nullopt;
    }
    if (std::optional<std::string> unknown = unknown_field(json, image_fields)) {
        problem = "image: " + *unknown;
        return std::nullopt;
    }
    ImageSummary summary;
    FieldReader reader{json, {}};
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> start;
    std::optional<std::uint32_t> end;
    reader.number("size", size, 0xFFFFFFFFu);
    reader.number("area_start", start, 0xFFFFFFFFu);
    reader.number("area_end", end, 0xFFFFFFFFu);
    if (const Json* large = reader.find("large_image"); large != nullptr && reader.problem.empty()) {
        if (large->is_boolean()) {
            summary.large_image = large->get<bool>();
        } else {
            reader.problem = "field \"large_image\" is no boolean (true or false)";
        }
    }
    if (!reader.problem.empty()) {
        problem = "image: " + reader.problem;
        return std::nullopt;
    }
    summary.size = size.value_or(0);
    summary.area_start = start.value_or(0);
    summary.area_end = end.value_or(0);
    return summary;
}

}  // namespace

std::string load_address_words(std::uint16_t segment, std::uint16_t offset)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
    return text;
}

bool read_load_address_words(std::string_view text, std::uint16_t& segment, std::uint16_t& offset)
{
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    auto read_part = [](std::string_view digits, std::uint16_t& value) {
        if (digits.empty() || digits.size() > 4) {
            return false;
        }
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return error == std::errc{} && end == digits.data() + digits.size();
    };
    return read_part(text.substr(0, colon), segment) && read_part(text.substr(colon + 1), offset);
}

std::string slot_words(std::string_view kind, unsigned slot)
{
    const SlotFamily* family = slot_family_of_kind(kind);
    return family != nullptr && slot < family_slot_count(*family) ? std::string(1, slot_character(*family, slot))
                                                                  : std::to_string(slot);
}

std::string entry_words(const ManifestEntry& entry, std::size_t index)
{
    std::string where = entry.row ? "row " + std::to_string(*entry.row) : std::string("new");
    return "member " + std::to_string(index + 1) + " (" + where + ", " + entry.kind + ")";
}

std::string manifest_json(const Manifest& manifest)
{
    Json json = Json::object();
    json["schema"] = manifest_schema;
    json["tool_version"] = manifest.tool_version;
    json["base"] = manifest.base;
    if (manifest.image) {
        json["image"] = {{"size", manifest.image->size},
                         {"large_image", manifest.image->large_image},
                         {"area_start", manifest.image->area_start},
                         {"area_end", manifest.image->area_end}};
    }
    Json members = Json::array();
    for (const ManifestEntry& entry : manifest.members) {
        members.push_back(entry_json(entry));
    }
    json["members"] = std::move(members);
    return with_controls_escaped(json.dump(2)) + "\n";
}

ManifestRead read_manifest(std::string_view text)
{
    ManifestRead read;
    StructureCheck check;
    if (!Json::sax_parse(text.begin(), text.end(), &check)) {
        read.problem = check.problem.empty() ? invalid_json_words(text, check.error_position.value_or(text.size()))
                                             : check.problem;
        return read;
    }
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        read.problem = "is no valid JSON";
        return read;
    }
    if (!json.is_object()) {
        read.problem = "is no JSON object";
        return read;
    }
    if (std::optional<std::string> unknown = unknown_field(json, top_fields)) {
        read.problem = *unknown;
        return read;
    }
    Manifest manifest;
    FieldReader reader{json, {}};
    std::optional<int> schema;
    std::optional<std::string> version;
    std::optional<std::string> base;
    reader.number("schema", schema, 0xFFFF);
    reader.text("tool_version", version);
    reader.text("base", base);
    if (!reader.problem.empty()) {
        read.problem = reader.problem;
        return read;
    }
    if (schema.value_or(0) < first_manifest_schema || schema.value_or(0) > manifest_schema) {
        read.problem = "schema " + (schema ? std::to_string(*schema) : std::string("missing")) + ", this build reads " +
                       std::to_string(first_manifest_schema) + " to " + std::to_string(manifest_schema);
        return read;
    }
    manifest.tool_version = version.value_or("");
    if (base) {
        manifest.base = *base;
    }
    if (const Json* image = reader.find("image")) {
        manifest.image = read_image_summary(*image, read.problem);
        if (!manifest.image) {
            return read;
        }
    }
    const Json* members = reader.find("members");
    if (members == nullptr || !members->is_array()) {
        read.problem = "field \"members\" is no JSON array";
        return read;
    }
    for (std::size_t i = 0; i < members->size(); ++i) {
        std::string problem;
        std::optional<ManifestEntry> entry = read_entry((*members)[i], *schema, problem);
        if (!entry) {
            read.problem = "member " + std::to_string(i + 1) + ": " + problem;
            return read;
        }
        manifest.members.push_back(std::move(*entry));
    }
    read.manifest = std::move(manifest);
    return read;
}
