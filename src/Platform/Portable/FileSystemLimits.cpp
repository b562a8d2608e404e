#include "Platform/Portable/FileSystemLimits.h"

#include "Platform/Portable/RegularFile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

namespace cc::platform {

namespace {

// The characters Windows file systems keep out of names, as Linux's drivers enforce them.
constexpr std::string_view windowsForbidden = ":*?\"<>|\\";
constexpr std::uint64_t fat32LargestFile = (std::uint64_t{4} << 30) - 1;

// /proc/self/mountinfo is a few kilobytes; a table this large is not one.
constexpr std::size_t maxMountTableBytes = std::size_t{16} << 20;

std::string_view nextField(std::string_view& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = line.find(' ');
    const auto field = line.substr(0, end);
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    return field;
}

} // namespace

FileSystemLimits fileSystemLimits(std::string_view type)
{
    if (type == "vfat" || type == "msdos") {
        return {windowsForbidden, true, fat32LargestFile};
    }
    if (type == "exfat" || type == "ntfs" || type == "ntfs3" || type == "fuseblk") {
        // fuseblk is what ntfs-3g mounts as (exFAT through FUSE too): both keep these out.
        return {windowsForbidden, true, std::nullopt};
    }
    return {};
}

std::string forbiddenCharactersIn(std::string_view name, const FileSystemLimits& limits)
{
    std::string found;
    for (const char c : name) {
        if (limits.forbiddenCharacters.find(c) != std::string_view::npos && found.find(c) == std::string::npos) {
            if (!found.empty()) {
                found += ' ';
            }
            found += c;
        }
    }
    return found;
}

bool endsInRefusedCharacter(std::string_view name, const FileSystemLimits& limits)
{
    return limits.refusesTrailingDotOrSpace && !name.empty() && (name.back() == '.' || name.back() == ' ');
}

bool mayBeSharedBetweenMachines(std::string_view type)
{
    constexpr std::string_view shared[] = {"nfs",  "nfs4", "cifs", "smb3",      "smbfs",  "9p",    "afs",
                                           "ceph", "coda", "fuse", "glusterfs", "lustre", "ocfs2", "gfs2"};
    if (type.empty() || type.starts_with("fuse.")) {
        return true; // unknown, or a FUSE file system (sshfs, rclone, ...) other than a local drive's
    }
    for (const auto name : shared) {
        if (type == name) {
            return true;
        }
    }
    return false;
}

std::string fileSystemTypeIn(std::string_view mountinfo, unsigned major, unsigned minor)
{
    const std::string device = std::to_string(major) + ":" + std::to_string(minor);
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
        nextField(line); // mount id
        nextField(line); // parent id
        if (nextField(line) != device) {
            continue;
        }
        const auto separator = line.find(" - ");
        if (separator == std::string_view::npos) {
            continue;
        }
        line.remove_prefix(separator + 3);
        return std::string(nextField(line));
    }
    return {};
}

std::string fileSystemTypeOf(int fd)
{
    struct stat item {};
    if (::fstat(fd, &item) != 0) {
        return {};
    }
    if (const auto table = readRegularFile("/proc/self/mountinfo", maxMountTableBytes)) {
        if (auto type = fileSystemTypeIn(*table, major(item.st_dev), minor(item.st_dev)); !type.empty()) {
            return type;
        }
    }
    // Without the table: the types whose limits matter, from their magic numbers.
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) {
        return {};
    }
    switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0x4d44:
        return "vfat";
    case 0x2011BAB0:
        return "exfat";
    case 0x5346544e:
        return "ntfs";
    default:
        return {};
    }
}

} // namespace cc::platform
