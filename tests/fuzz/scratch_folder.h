// The scratch folder of a fuzz target that writes files: a fresh folder on the memory file
// system, removed when the process ends normally (a crash leaves it for a look). A target writes
// nowhere else.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline std::string& folder_path()
{
    static std::string path;
    return path;
}

inline void remove_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_path(), ignored);
}

// Makes the folder (once per process) and returns its path.
inline const std::string& make_folder(const char* name_prefix)
{
    if (folder_path().empty()) {
        std::string pattern = std::string("/dev/shm/") + name_prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder_path() = pattern;
        std::atexit(remove_folder);
    }
    return folder_path();
}

}  // namespace fuzz_scratch
