#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cc::platform {

// What a file system will not store, as far as its type tells it: the drives producers carry
// (FAT32, exFAT, NTFS) refuse some characters in names and, for FAT32, files of 4 GiB and more.
struct FileSystemLimits {
    std::string_view forbiddenCharacters; // none on most file systems
    bool refusesTrailingDotOrSpace = false; // a name may not end in "." or " "
    std::optional<std::uint64_t> largestFile; // in bytes; none when the type sets no limit of its own
};

// The limits of a file system of type `type` as /proc/self/mountinfo names it ("vfat", "exfat",
// "ntfs3", "fuseblk" for NTFS through ntfs-3g, ...). Unknown types have none.
FileSystemLimits fileSystemLimits(std::string_view type);

// The characters of `name` that `limits` forbid, each once, in the order they first appear and
// separated by blanks (": ?"); empty when there are none.
std::string forbiddenCharactersIn(std::string_view name, const FileSystemLimits& limits);

// True when `limits` refuse `name` for its last character (a dot or a blank).
bool endsInRefusedCharacter(std::string_view name, const FileSystemLimits& limits);

// True when a file system of type `type` may be written by another machine at the same time
// (a network share, or a FUSE file system that may stand for one); false for a local disk
// or a drive plugged into this machine, which only this machine writes while it is mounted.
bool mayBeSharedBetweenMachines(std::string_view type);

// The file system type of the mount whose device is `major`:`minor` in the text of
// /proc/self/mountinfo; empty when none is listed.
std::string fileSystemTypeIn(std::string_view mountinfo, unsigned major, unsigned minor);

// The type of the file system the open file or folder `fd` lies on; empty when unknown.
std::string fileSystemTypeOf(int fd);

} // namespace cc::platform
