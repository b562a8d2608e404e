#include "Platform/Linux/Files/FileSystemKind.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using cc::platform::linux_backend::fileSystemTypeOf;
using cc::platform::linux_backend::mountPointsIn;
using cc::platform::linux_backend::WatchKind;
using cc::platform::linux_backend::watchKindForFileSystemType;

namespace {

TEST(FileSystemKindTest, NetworkAndFuseFileSystemsArePolledLocalOnesWatchedLive)
{
    struct Case {
        const char* name;
        std::int64_t type;
        WatchKind kind;
    };
    const Case cases[] = {
        {"nfs", 0x6969, WatchKind::polled},
        {"smbfs", 0x517B, WatchKind::polled},
        {"cifs", 0xFF534D42, WatchKind::polled},
        {"smb3", 0xFE534D42, WatchKind::polled},
        // A 32-bit magic sign-extended into f_type, as some architectures report it.
        {"cifs sign-extended", static_cast<std::int32_t>(0xFF534D42U), WatchKind::polled},
        {"9p", 0x01021997, WatchKind::polled},
        {"fuse (sshfs, any FUSE mount)", 0x65735546, WatchKind::polled},
        {"afs", 0x5346414F, WatchKind::polled},
        {"ceph", 0x00C36400, WatchKind::polled},
        {"coda", 0x73757245, WatchKind::polled},
        {"ext4", 0xEF53, WatchKind::live},
        {"btrfs", 0x9123683E, WatchKind::live},
        {"xfs", 0x58465342, WatchKind::live},
        {"tmpfs", 0x01021994, WatchKind::live},
        {"overlayfs", 0x794C7630, WatchKind::live},
        {"vfat", 0x4D44, WatchKind::live},
        {"unknown", 0, WatchKind::live},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watchKindForFileSystemType(c.type), c.kind) << c.name;
        // Every polled kind is named as people know it; the reason a folder is polled says it.
        const auto name = cc::platform::linux_backend::fileSystemTypeName(c.type);
        if (c.kind == WatchKind::polled) {
            EXPECT_EQ(name, std::string(c.name).substr(0, std::string(c.name).find(' '))) << c.name;
        }
    }
    EXPECT_EQ(cc::platform::linux_backend::fileSystemTypeName(0xEF53), "type 0xef53");
}

TEST(FileSystemKindTest, TypeOfAnOpenFolderIsReadAndABadDescriptorHasNone)
{
    const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fileSystemTypeOf(fd), std::optional<std::int64_t>(0x9FA0)); // procfs
    ::close(fd);
    EXPECT_EQ(fileSystemTypeOf(-1), std::nullopt);
}

TEST(FileSystemKindTest, MountPointsAreReadFromMountinfoWithTheirEscapesDecoded)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> points;
    };
    const Case cases[] = {
        {"plain lines",
         "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "30 22 0:26 / /home/ana/NAS rw - nfs4 nas:/music rw\n",
         {"/", "/home/ana/NAS"}},
        {"blank, tab, newline and backslash escaped",
         "31 22 0:27 / /media/My\\040Share\\011x\\012y\\134z rw - cifs //s/m rw",
         {"/media/My Share\tx\ny\\z"}},
        {"a backslash without three octal digits stays", "31 22 0:27 / /a\\08b rw - fuse.sshfs h: rw\n", {"/a\\08b"}},
        {"short and empty lines are skipped", "\n1 2 3\n\n40 22 0:30 / /mnt/x rw - 9p x rw\n", {"/mnt/x"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mountPointsIn(c.text), c.points) << c.name;
    }
}

} // namespace
