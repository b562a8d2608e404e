#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cc::testsupport {

// A fresh folder under the system's temporary directory, removed with its contents when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // Creates the folders of `relative` below this one and returns the full path.
    std::filesystem::path makeDir(const std::filesystem::path& relative) const;
    // Writes `contents` to `relative` (creating its folders) and returns the full path.
    std::filesystem::path writeFile(const std::filesystem::path& relative, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
// The names in `folder`, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

} // namespace cc::testsupport
