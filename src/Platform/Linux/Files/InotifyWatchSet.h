#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cc::platform::linux_backend {

// The inotify watches of a set of folder trees: one watch per folder, the path each watch
// stands for, and the walk that adds them. Not thread-safe: one thread uses it at a time (a
// big walk reads folders on helper threads of its own; see `addTree`).
class InotifyWatchSet {
public:
    // What a walk found inside a folder: the entry's full path, whether it is a folder, and
    // the open folder it lies in with its name (for a stat relative to it).
    struct Entry {
        const std::string& path;
        bool isDir;
        int dirFd;
        const char* name;
    };
    using EntryVisitor = std::function<void(const Entry&)>;

    // Where a walk hands folders that are not watched here; given with each walk, so what the
    // caller does with them may differ from walk to walk. `takesOver` is asked about each
    // folder the walk reaches, before it is watched: the open folder, and whether it lies on
    // another device than the folder it was found in (a mount point; always true for the
    // first folder of a walk). When it answers true, the folder and its tree are left to it.
    // `limitReached` is told of each folder that could not be watched because the watch
    // limit was reached; it takes that folder and its tree over. Either may be left empty.
    struct Routing {
        std::function<bool(const std::string& path, int dirFd, bool crossesDevice)> takesOver;
        std::function<void(const std::string& path)> limitReached;
    };

    // `maxWatches` caps the number of watches below the kernel's own limit (tests use it).
    explicit InotifyWatchSet(int inotifyFd, std::size_t maxWatches = std::numeric_limits<std::size_t>::max());

    // A walk in progress ends early once `*cancelled` is true (the stream is stopping).
    void setCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }

    // Watches `root` and every folder below it, breadth first, without following symbolic
    // links below the root. A folder that cannot be watched (no permission, gone) is skipped
    // with everything below it, one that meets the watch limit is handed to the routing; the
    // rest is still watched. `visitor`, when given, is called for every regular file and
    // folder found below `root`, while its folder is open; in a big tree from the walk's
    // helper threads, several at once (never after `addTree` has returned). `routing` is
    // asked one call at a time, in a big tree from those threads too, while the calling thread
    // waits in `addTree`. Returns the watch of `root` itself, none when it could not be watched.
    std::optional<int> addTree(const std::string& root, bool isRoot, const Routing& routing,
                               const EntryVisitor& visitor = {});
    // A watch that only tells when something appears in the folder `path` or the folder moves
    // away; it is not one of the set's folders, and nothing below it is watched.
    std::optional<int> addArrivalWatch(const std::string& path);
    // Ends a watch made by `addArrivalWatch`, unless the set watches that folder as well.
    void removeArrivalWatch(int wd);
    // Drops the watches of `path` and of every folder below it.
    void removeTree(const std::string& path);
    // The watch was removed by the kernel (its folder is gone).
    void forget(int wd);
    // The folder path a watch stands for, or nullptr.
    const std::string* pathFor(int wd) const;

    std::size_t watchCount() const { return pathByWd_.size(); }
    std::size_t skippedCount() const { return skipped_; }

    // `name` joined to the folder path `dir`.
    static std::string join(std::string_view dir, std::string_view name);
    // Whether `path` is `root` or lies below it.
    static bool isAtOrBelow(std::string_view path, std::string_view root);

private:
    class Walk;
    // `watchedElsewhere`, when given, tells whether the folder was watched already under
    // another path.
    std::optional<int> addWatch(const std::string& path, bool isRoot, bool* watchedElsewhere = nullptr);

    int fd_;
    std::size_t maxWatches_;
    std::size_t skipped_ = 0;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::unordered_map<int, std::string> pathByWd_;
    std::unordered_map<std::string, int> wdByPath_;
};

} // namespace cc::platform::linux_backend
