#include "Support/TempDir.h"

#include "Platform/Portable/RegularFile.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace cc::testsupport {

TempDir::TempDir()
{
    auto pattern = (std::filesystem::temp_directory_path() / "corvena-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Restore permissions a test may have taken away, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::makeDir(const std::filesystem::path& relative) const
{
    const auto full = path_ / relative;
    std::filesystem::create_directories(full);
    return full;
}

std::filesystem::path TempDir::writeFile(const std::filesystem::path& relative, const std::string& contents) const
{
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
    return full;
}

std::string readFile(const std::filesystem::path& path)
{
    return platform::readRegularFile(path, std::numeric_limits<std::size_t>::max()).value_or("");
}

std::vector<std::string> entryNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace cc::testsupport
