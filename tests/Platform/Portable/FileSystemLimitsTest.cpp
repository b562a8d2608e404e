/*
 * Checks which characters, name endings and file sizes a file system type refuses, how that type
 * is read from a mount table, and which types another machine may also write to. A type string
 * links the three: the table lookup returns one, and the limits and the sharing answer each take
 * one. An empty string means that no type was found, which gives no limits but counts as possibly
 * shared. All input is literal text, so no real mount is needed.
 */
#include "Platform/Portable/FileSystemLimits.h"

#include <gtest/gtest.h>

using cc::platform::endsInRefusedCharacter;
using cc::platform::fileSystemLimits;
using cc::platform::fileSystemTypeIn;
using cc::platform::forbiddenCharactersIn;

TEST(FileSystemLimits, WindowsFileSystemsRefuseTheirCharactersAndFat32LargeFiles)
{
    struct Case {
        const char* type;
        const char* name;
        // The refused characters in the order the name has them, each listed once and parted by
        // spaces: "Take 1::2.wav" gives a single ":".
        std::string forbidden;
        bool refusedEnding;
        std::optional<std::uint64_t> largestFile;
    };
    // 2^32 - 1, one byte short of 4 GiB, because FAT32 keeps a file's size in 32 bits.
    constexpr std::uint64_t fat32Largest = 4294967295;
    const Case cases[] = {
        {"vfat", "mix: final?.wav", ": ?", false, fat32Largest},
        {"msdos", "a*b<c>d|e\\f\"g.wav", "* < > | \\ \"", false, fat32Largest},
        {"exfat", "mix: final?.wav", ": ?", false, std::nullopt},
        {"ntfs3", "Take 1::2.wav", ":", false, std::nullopt},
        {"ntfs", "take.", "", true, std::nullopt},
        {"fuseblk", "take ", "", true, std::nullopt},
        {"vfat", "Gr\u00fc\u00dfe \u2192 Ende.wav", "", false, fat32Largest},
        {"ext4", "mix: final?.wav ", "", false, std::nullopt},
        {"btrfs", "take.", "", false, std::nullopt},
        {"fuse.sshfs", "a:b", "", false, std::nullopt},
        {"", "a:b", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        const auto limits = fileSystemLimits(c.type);
        EXPECT_EQ(forbiddenCharactersIn(c.name, limits), c.forbidden);
        EXPECT_EQ(endsInRefusedCharacter(c.name, limits), c.refusedEnding);
        EXPECT_EQ(limits.largestFile, c.largestFile);
    }
}

TEST(FileSystemLimits, TheTypeIsTheOneOfTheMountWithTheDevice)
{
    // The layout of /proc/self/mountinfo: the third field is the device as major:minor, and the
    // type follows the lone "-". Optional fields such as shared:1 may stand before that dash, so
    // the type has no fixed column.
    const std::string table = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                              "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                              "76 25 7:0 / /media/USB\\040Drive rw,relatime - fuseblk /dev/loop0 rw,user_id=0\n"
                              "80 25 8:17 / /media/STICK rw - vfat /dev/sdb1 rw,fmask=0022\n"
                              "81 25 8:18 / /media/odd rw,relatime\n"; // cut short: no type
    EXPECT_EQ(fileSystemTypeIn(table, 8, 1), "ext4");
    EXPECT_EQ(fileSystemTypeIn(table, 7, 0), "fuseblk");
    EXPECT_EQ(fileSystemTypeIn(table, 8, 17), "vfat");
    EXPECT_EQ(fileSystemTypeIn(table, 8, 18), "");
    EXPECT_EQ(fileSystemTypeIn(table, 8, 2), "");
    EXPECT_EQ(fileSystemTypeIn("", 8, 1), "");
}

TEST(FileSystemLimits, SharesAndFuseFileSystemsMayBeWrittenFromAnotherMachine)
{
    // A bare "fuse" and an unknown type count as shared, while fuseblk below does not, as it sits
    // on a block device.
    for (const auto* type : {"nfs", "nfs4", "cifs", "smb3", "9p", "fuse", "fuse.sshfs", "fuse.rclone", "ceph", ""}) {
        EXPECT_TRUE(cc::platform::mayBeSharedBetweenMachines(type)) << type;
    }
    for (const auto* type : {"ext4", "btrfs", "xfs", "tmpfs", "ramfs", "vfat", "exfat", "ntfs3", "fuseblk"}) {
        EXPECT_FALSE(cc::platform::mayBeSharedBetweenMachines(type)) << type;
    }
}
