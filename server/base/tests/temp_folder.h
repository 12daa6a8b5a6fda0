// A fresh folder under the system's temporary folder for one test, removed with everything in it when the
// test ends, and small helpers to make and read files there without the code under test.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "server/base/paths.h"

class TempFolder {
  public:
    TempFolder()
    {
        namespace fs = std::filesystem;
        std::random_device random;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = (fs::temp_directory_path() /
                 ("qp-files-" + std::to_string(stamp) + "-" + std::to_string(random())))
                    .string();
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        // Read-only entries (copies, permission tests) must become writable before they can go.
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    // The path of `relative` (written with "/") inside the folder, in the flavour's separators.
    std::string operator/(std::string_view relative) const
    {
        std::string joined = path_;
        joined += KTRIO_PATH_SEPARATOR;
        for (char c : relative)
            joined += c == '/' ? KTRIO_PATH_SEPARATOR : c;
        return joined;
    }

  private:
    std::string path_;
};

inline void WriteFile(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
