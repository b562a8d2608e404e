#include "Doubles/LoopDrive.h"

#include "Platform/Portable/RegularFile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <signal.h>

#include <unistd.h>

namespace cc::doubles {

namespace {

// The command's first line of output; none when it fails. The paths it is given are made
// here (mkdtemp) and hold no character the shell would read.
bool run(const std::string& command, std::string* output = nullptr)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe) {
        return false;
    }
    std::array<char, 256> line{};
    std::string text;
    while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        text += line.data();
    }
    const int status = ::pclose(pipe.release());
    if (output != nullptr) {
        *output = text.substr(0, text.find('\n'));
    }
    return status == 0;
}

} // namespace

LoopDrive::LoopDrive(std::size_t bytes)
{
    if (::geteuid() != 0) {
        error_ = "needs root (a loop device)";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "cc-loop-drive-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    folder_ = pattern;
    const auto image = folder_ / "drive.img";
    mountPoint_ = folder_ / "mnt";
    std::filesystem::create_directory(mountPoint_);
    if (!run("truncate -s " + std::to_string(bytes) + " " + image.string())
        || !run("losetup -f --show " + image.string(), &device_) || device_.empty()) {
        error_ = "no loop device could be set up";
        device_.clear();
        return;
    }
    if (!run("mkfs.ntfs -F -Q -q " + device_)) {
        error_ = "mkfs.ntfs failed (package ntfs-3g)";
        return;
    }
    if (!run("ntfs-3g " + device_ + " " + mountPoint_.string())) {
        error_ = "ntfs-3g could not mount the drive";
        return;
    }
    mounted_ = true;
}

bool LoopDrive::disconnect()
{
    // The process whose command line names this drive's own mount point (a fresh folder).
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string command =
            platform::readRegularFile((entry.path() / "cmdline").string(), 1 << 16).value_or(std::string());
        if (command.starts_with("ntfs-3g") && command.find(mountPoint_.string() + '\0') != std::string::npos) {
            const pid_t pid = std::stoi(name);
            if (::kill(pid, SIGKILL) != 0) {
                return false;
            }
            // Gone once the mount answers for it (the process may stay a zombie for a while).
            for (int i = 0; i < 500; ++i) {
                if (::access(mountPoint_.c_str(), F_OK) != 0 && errno == ENOTCONN) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
        }
    }
    return false;
}

LoopDrive::~LoopDrive()
{
    if (mounted_) {
        if (!run("umount " + mountPoint_.string())) {
            run("umount -l " + mountPoint_.string());
        }
    }
    if (!device_.empty()) {
        run("losetup -d " + device_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

} // namespace cc::doubles
