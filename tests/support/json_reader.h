// A small JSON reader for the tests of quilx-inspect's output: objects, arrays, strings (with
// the escapes the program writes), integers, true, false and null. Enough to read a document
// back and look fields up by path; anything it cannot read makes the whole parse fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    // The field of an object ("a.b.2.c": fields and array indices); nullptr when missing.
    const JsonValue* at(std::string_view path) const;
    bool is_null() const { return type == Type::null; }
};

// The document, or nothing when it is no JSON (or has bytes after its value).
std::optional<JsonValue> parse_json(std::string_view text);

// Shorthands for tests: the number, string or boolean at a path; a failed lookup fails the test
// through the value returned (-1, "<missing>", false).
std::int64_t json_number(const JsonValue& value, std::string_view path);
std::string json_text(const JsonValue& value, std::string_view path);
bool json_true(const JsonValue& value, std::string_view path);
std::size_t json_count(const JsonValue& value, std::string_view path);
