/*
 * Answers the selection walk's questions from the real file system. Listing a folder uses the same
 * link check as asking about a single path, so a link that `kindOfItem` reports as another user's
 * is left out of the listing too. Nothing is cached: each call looks at the disk again.
 */
#include "Platform/Portable/FileQueries.h"

#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/LinkFollowing.h"
#include "Platform/Portable/UniqueFd.h"

#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace cc::platform {

namespace {

class SystemFileQueries final : public FileQueries {
public:
    ItemKind kindOfItem(const std::string& path) const override
    {
        struct stat item {};
        // lstat describes the link itself, so an item that is not a link is classified without a
        // second lookup.
        if (::lstat(path.c_str(), &item) != 0) {
            return ItemKind::none;
        }
        if (S_ISLNK(item.st_mode)) {
            const UniqueFd target(openFollowing(path, O_PATH, FollowLinks::ownAtEnd));
            // Has to come before the general failure test below, which would turn a refused link
            // into `none`.
            if (target.get() == -EACCES) {
                return ItemKind::linkOfAnotherUser;
            }
            if (!target || ::fstat(target.get(), &item) != 0) {
                return ItemKind::none;
            }
        }
        return S_ISDIR(item.st_mode) ? ItemKind::directory : ItemKind::other;
    }

    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const override
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), &::closedir);
        if (!directory) {
            return std::nullopt;
        }
        const auto folder = FileUrl::fromPath(path);
        std::vector<std::string> entries;
        while (const dirent* entry = ::readdir(directory.get())) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
                continue;
            }
            // Some file systems report DT_UNKNOWN instead of a type, so such entries are checked
            // as if they were links.
            auto entryPath = folder.appendingPathComponent(entry->d_name).path();
            // Only links need a second look (and only their owners are looked at).
            if ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                && kindOfItem(entryPath) == ItemKind::linkOfAnotherUser) {
                continue;
            }
            entries.push_back(std::move(entryPath));
        }
        return entries;
    }
};

} // namespace

const FileQueries& FileQueries::system()
{
    // Built on the first call, which the language makes thread-safe; it has no fields, so callers
    // can share it.
    static const SystemFileQueries queries;
    return queries;
}

} // namespace cc::platform
