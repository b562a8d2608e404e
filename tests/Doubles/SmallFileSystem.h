#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace cc::doubles {

// A small file system of its own (tmpfs of `bytes`), mounted on a fresh folder for as long as
// the object lives: a disk that fills, or that can be made read-only. Needs the right to
// mount (root); `mounted()` says whether it worked, `error()` why not.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    // Remounts it read-only (true) or writable again.
    bool setReadOnly(bool readOnly);

private:
    std::filesystem::path path_;
    std::size_t bytes_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace cc::doubles
