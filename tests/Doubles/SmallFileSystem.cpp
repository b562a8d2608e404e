#include "Doubles/SmallFileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/mount.h>

namespace cc::doubles {

SmallFileSystem::SmallFileSystem(std::size_t bytes) : bytes_(bytes)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "cc-small-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    path_ = pattern;
    const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

bool SmallFileSystem::setReadOnly(bool readOnly)
{
    const std::string options = "size=" + std::to_string(bytes_) + ",mode=0755";
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0),
                   options.c_str())
        == 0;
}

} // namespace cc::doubles
