/*
 * Parses JSON text by recursive descent into an owned tree of values and looks values up in it by
 * dotted path. The read functions share one cursor, move it past what they accept and return false
 * at a mismatch, which parse_json turns into an empty result. read_value picks a branch by the
 * next characters and calls read_array or read_object, which call it back for their contents. The
 * json_ helpers go through JsonValue::at and return a fixed value when path or type does not
 * match.
 */
#include "support/json_reader.h"

#include <cctype>
#include <charconv>

namespace {

struct Reader {
    std::string_view text;
    std::size_t at = 0;
    int depth = 0;
};

// The outermost value counts as 1, so 64 nested arrays are read and a 65th is refused, which
// bounds the recursion.
constexpr int deepest = 64;

void skip_blanks(Reader& r)
{
    while (r.at < r.text.size() && std::isspace(static_cast<unsigned char>(r.text[r.at])) != 0) {
        ++r.at;
    }
}

// A mismatch consumes the blanks but not the character, so callers can try one character after
// another.
bool take(Reader& r, char c)
{
    skip_blanks(r);
    if (r.at < r.text.size() && r.text[r.at] == c) {
        ++r.at;
        return true;
    }
    return false;
}

bool take_word(Reader& r, std::string_view word)
{
    if (r.text.substr(r.at, word.size()) == word) {
        r.at += word.size();
        return true;
    }
    return false;
}

bool read_value(Reader& r, JsonValue& value);

bool read_string(Reader& r, std::string& out)
{
    if (!take(r, '"')) {
        return false;
    }
    while (r.at < r.text.size()) {
        char c = r.text[r.at++];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (r.at >= r.text.size()) {
            return false;
        }
        char e = r.text[r.at++];
        static constexpr std::string_view plain = "\"\\/bfnrt";
        static constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
        if (std::size_t k = plain.find(e); k != std::string_view::npos) {
            // Both tables share one index: n is at 5 in plain, and 5 in meant is the line feed.
            out += meant[k];
        } else if (e == 'u' && r.at + 4 <= r.text.size()) {
            unsigned code = 0;
            auto [end, error] = std::from_chars(r.text.data() + r.at, r.text.data() + r.at + 4, code, 16);
            // All four characters must be hex digits, as from_chars stops early at others: 00e9
            // gives the single byte 0xE9, while 0100 is above 0xFF and fails.
            if (error != std::errc{} || end != r.text.data() + r.at + 4 || code > 0xFF) {
                return false;  // the program escapes single bytes only
            }
            out += static_cast<char>(code);
            r.at += 4;
        } else {
            return false;
        }
    }
    return false;
}

bool read_number(Reader& r, JsonValue& value)
{
    const char* first = r.text.data() + r.at;
    // Reads integers only: for 1.5 the cursor stops at the point, and the caller then fails on it.
    // A number that does not fit 64 bits fails here.
    auto [end, error] = std::from_chars(first, r.text.data() + r.text.size(), value.number);
    if (error != std::errc{}) {
        return false;
    }
    r.at += static_cast<std::size_t>(end - first);
    value.type = JsonValue::Type::number;
    return true;
}

bool read_array(Reader& r, JsonValue& value)
{
    value.type = JsonValue::Type::array;
    if (take(r, ']')) {
        return true;
    }
    do {
        value.items.emplace_back();
        if (!read_value(r, value.items.back())) {
            return false;
        }
    } while (take(r, ','));
    return take(r, ']');
}

bool read_object(Reader& r, JsonValue& value)
{
    value.type = JsonValue::Type::object;
    if (take(r, '}')) {
        return true;
    }
    do {
        std::string name;
        skip_blanks(r);
        // A repeated name fails the parse; the check has to come before fields[name] below creates
        // the entry. A comma before the closing brace fails too, since a name must follow it.
        if (!read_string(r, name) || !take(r, ':') || value.fields.count(name) != 0) {
            return false;
        }
        if (!read_value(r, value.fields[name])) {
            return false;
        }
    } while (take(r, ','));
    return take(r, '}');
}

bool read_value(Reader& r, JsonValue& value)
{
    if (++r.depth > deepest) {
        return false;
    }
    skip_blanks(r);
    bool read = false;
    if (take(r, '{')) {
        read = read_object(r, value);
    } else if (take(r, '[')) {
        read = read_array(r, value);
    } else if (r.at < r.text.size() && r.text[r.at] == '"') {
        value.type = JsonValue::Type::string;
        read = read_string(r, value.text);
    } else if (take_word(r, "true")) {
        value.type = JsonValue::Type::boolean;
        value.boolean = true;
        read = true;
    } else if (take_word(r, "false")) {
        value.type = JsonValue::Type::boolean;
        read = true;
    } else if (take_word(r, "null")) {
        // The type stays null as in a new JsonValue; this works because each value passed in is
        // fresh.
        read = true;
    } else {
        read = read_number(r, value);
    }
    --r.depth;
    return read;
}

}  // namespace

const JsonValue* JsonValue::at(std::string_view path) const
{
    // An empty path gives the value itself. Each round cuts one key off the front: a.2.c takes
    // field a, then item 2, then field c. The result points into this tree and lives no longer
    // than it.
    const JsonValue* value = this;
    while (!path.empty() && value != nullptr) {
        std::size_t dot = path.find('.');
        std::string key(path.substr(0, dot));
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (value->type == Type::object) {
            auto found = value->fields.find(key);
            value = found == value->fields.end() ? nullptr : &found->second;
        } else if (value->type == Type::array) {
            std::size_t index = 0;
            auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
            // The whole key must be a number below the size, so 2x or an index equal to the size
            // finds nothing.
            value = error == std::errc{} && end == key.data() + key.size() && index < value->items.size()
                        ? &value->items[index]
                        : nullptr;
        } else {
            value = nullptr;
        }
    }
    return value;
}

std::optional<JsonValue> parse_json(std::string_view text)
{
    Reader r{text};
    JsonValue value;
    if (!read_value(r, value)) {
        return std::nullopt;
    }
    skip_blanks(r);
    if (r.at != text.size()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t json_number(const JsonValue& value, std::string_view path)
{
    const JsonValue* found = value.at(path);
    return found != nullptr && found->type == JsonValue::Type::number ? found->number : -1;
}

std::string json_text(const JsonValue& value, std::string_view path)
{
    const JsonValue* found = value.at(path);
    return found != nullptr && found->type == JsonValue::Type::string ? found->text : "<missing>";
}

bool json_true(const JsonValue& value, std::string_view path)
{
    const JsonValue* found = value.at(path);
    return found != nullptr && found->type == JsonValue::Type::boolean && found->boolean;
}

std::size_t json_count(const JsonValue& value, std::string_view path)
{
    const JsonValue* found = value.at(path);
    return found != nullptr && found->type == JsonValue::Type::array ? found->items.size() : 0;
}
