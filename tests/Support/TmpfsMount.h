#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace cc::testsupport {

// A small tmpfs mounted at `where` (created when missing) for as long as the object lives: a
// disk that really fills up, or one that refuses writes. Mounting needs privileges a test
// machine may not give: check `mounted()` and skip when it is false.
class TmpfsMount {
public:
    TmpfsMount(const std::filesystem::path& where, const std::string& options, unsigned long flags = 0) : where_(where)
    {
        std::filesystem::create_directories(where_);
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

} // namespace cc::testsupport
