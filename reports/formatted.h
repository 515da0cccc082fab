// printf-style formatting into a std::string, of any length, for the reports that build their
// documents as text (the inspection's problems, its table and its map).
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

// format must be a literal with at least one conversion for the values given.
template <typename... Values>
std::string formatted(const char* format, Values... values)
{
    int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(text.size() - 1);
    return text;
}
