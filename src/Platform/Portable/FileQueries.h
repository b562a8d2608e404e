#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

// What is found at a path, symbolic links followed: those of the user's own or root's only.
enum class ItemKind {
    none,
    directory,
    other,
    // A link of another user at the last component (or one that leads through such a link):
    // not followed, so what it points at is not looked at.
    linkOfAnotherUser,
};

// The read-only questions the selection walk asks of the file system. `system()` answers them
// from the real file system; tests put faults in between (a folder that vanishes, one that
// cannot be read).
class FileQueries {
public:
    virtual ~FileQueries() = default;
    // `none` when nothing is there (a dangling or looping link included).
    virtual ItemKind kindOfItem(const std::string& path) const = 0;
    // The folder's immediate entries as full paths, hidden ones included, in the file system's
    // own order, without the links of another user (`linkOfAnotherUser`); absent when the
    // folder cannot be listed.
    virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const = 0;

    static const FileQueries& system();
};

} // namespace cc::platform
