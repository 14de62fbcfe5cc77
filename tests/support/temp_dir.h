// SPDX-License-Identifier: MIT
// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes (also when a test left it
// read-only).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace pdx::test {

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "pdx-test-XXXXXX").string();
        if (!mkdtemp(t.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string str() const { return path.string(); }
    std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

// The names in the folder `dir`.
inline std::set<std::string> entries(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace pdx::test
