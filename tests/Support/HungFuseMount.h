#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace cc::testsupport {

// A FUSE file system mounted at `where` whose server never answers, as a network share whose
// server went away does: every look at a path inside it (stat, open) blocks until the object
// goes, which ends the connection and lets those calls fail. Mounting needs privileges (and
// /dev/fuse) a test machine may not give: check `mounted()` and skip when it is false.
class HungFuseMount {
public:
    explicit HungFuseMount(const std::filesystem::path& where) : where_(where)
    {
        std::filesystem::create_directories(where_);
        device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device_ < 0) {
            return;
        }
        const std::string options = "fd=" + std::to_string(device_)
            + ",rootmode=40000,user_id=" + std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
        mounted_ = ::mount("corvena-hung", where_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~HungFuseMount()
    {
        // Closing the device ends the connection: what blocks inside the mount fails now.
        if (device_ >= 0) {
            ::close(device_);
        }
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    HungFuseMount(const HungFuseMount&) = delete;
    HungFuseMount& operator=(const HungFuseMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
    int device_ = -1;
    bool mounted_ = false;
};

} // namespace cc::testsupport
