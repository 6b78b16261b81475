#pragma once

#include "sandbox.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace teste {

// A copy of the sandbox settings with extra lines appended (a later group
// section overrides the keys of an earlier one), e.g. "[saopedro]\nport=1\n"
// makes São Pedro unreachable. Removed when it goes out of scope.
class SettingsVariant {
public:
    explicit SettingsVariant(const std::string& extra, const std::string& name = "variante")
    {
        path_ = std::filesystem::temp_directory_path() / ("replicador-" + name + ".cnf");
        std::ifstream in(settingsFile());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path_) << text << "\n" << extra;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ~SettingsVariant() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace teste
