// The two codec settings of a run: the member file that the drivers write and read, and the
// LoadAddress text that the next compressed member carries. Callers set them before a call;
// they keep their values until changed.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view default_member_file_name = "bios.rom";
inline constexpr std::string_view initial_load_address_text = "7000:0";

struct CodecSettings {
    std::string member_file_name{default_member_file_name};
    std::string load_address_text{initial_load_address_text};
};

extern CodecSettings codec_settings;

// Points member_file_name back at "bios.rom" (before each further option of a run).
void reset_member_file_name();
