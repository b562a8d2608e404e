#include "Platform/Linux/Files/FileSystemKind.h"

#include <sys/vfs.h>

#include <array>
#include <cstdio>

namespace cc::platform::linux_backend {

namespace {

// File systems whose changes do not all pass through this machine's kernel. Every FUSE file
// system is among them (sshfs and the like report one type for all): its daemon may change
// files without the kernel knowing.
struct FileSystemType {
    std::uint32_t magic;
    const char* name;
};
constexpr std::array<FileSystemType, 10> polledTypes{{
    {0x00006969, "nfs"},
    {0x0000517B, "smbfs"},
    {0xFF534D42, "cifs"},
    {0xFE534D42, "smb3"},
    {0x01021997, "9p"},
    {0x65735546, "fuse"}, // fuse.sshfs and every other FUSE mount
    {0x5346414F, "afs"},
    {0x6B414653, "kafs"},
    {0x00C36400, "ceph"},
    {0x73757245, "coda"},
}};

} // namespace

WatchKind watchKindForFileSystemType(std::int64_t statfsType)
{
    // The type is a 32-bit magic that some architectures sign-extend into `f_type`.
    const auto magic = static_cast<std::uint32_t>(statfsType);
    for (const auto& type : polledTypes) {
        if (type.magic == magic) {
            return WatchKind::polled;
        }
    }
    return WatchKind::live;
}

std::string fileSystemTypeName(std::int64_t statfsType)
{
    const auto magic = static_cast<std::uint32_t>(statfsType);
    for (const auto& type : polledTypes) {
        if (type.magic == magic) {
            return type.name;
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(magic));
    return std::string("type ") + hex;
}

std::optional<std::int64_t> fileSystemTypeOf(int dirFd)
{
    struct statfs info {};
    if (fstatfs(dirFd, &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.f_type);
}

std::vector<std::string> mountPointsIn(std::string_view mountinfo)
{
    // Each line: mount id, parent id, major:minor, root, mount point, options, ...
    std::vector<std::string> points;
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        const auto line = mountinfo.substr(0, end);
        mountinfo = end == std::string_view::npos ? std::string_view{} : mountinfo.substr(end + 1);
        std::size_t start = 0;
        for (int field = 0; field < 4 && start != std::string_view::npos; ++field) {
            start = line.find(' ', start);
            if (start != std::string_view::npos) {
                ++start;
            }
        }
        if (start == std::string_view::npos || start >= line.size()) {
            continue;
        }
        const auto field = line.substr(start, line.find(' ', start) - start);
        std::string point;
        point.reserve(field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            const auto isOctal = [&](std::size_t at) {
                return at < field.size() && field[at] >= '0' && field[at] <= '7';
            };
            if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
                point.push_back(
                    static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
            } else {
                point.push_back(field[i]);
            }
        }
        if (!point.empty()) {
            points.push_back(std::move(point));
        }
    }
    return points;
}

} // namespace cc::platform::linux_backend
