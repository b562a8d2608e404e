#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace cc::doubles {

// An NTFS drive of its own: an image of `bytes` on a loop device, formatted and mounted through
// ntfs-3g (as a desktop mounts a USB drive) on a fresh folder for as long as the object lives.
// Needs root and the ntfs-3g tools; `mounted()` says whether it worked, `error()` why not.
class LoopDrive {
public:
    explicit LoopDrive(std::size_t bytes);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return mountPoint_; }
    // Kills the drive's ntfs-3g process, as when it crashes or the drive is pulled out: every
    // call on the mount then fails with ENOTCONN. False when its process was not found.
    bool disconnect();

private:
    std::filesystem::path folder_;
    std::filesystem::path mountPoint_;
    std::string device_;
    bool mounted_ = false;
    std::string error_;
};

} // namespace cc::doubles
