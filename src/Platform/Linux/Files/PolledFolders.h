#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace cc::platform::linux_backend {

// Folder trees whose changes the kernel does not report, followed by looking again: each
// round reads every folder's own times first and the entries of those folders only whose
// times changed, and reports the differences with the same flags as the live stream (files
// created, modified, replaced and removed, folders created and removed with their
// contents). A file rewritten in place in a folder that did not change is not seen: no
// entry of the folder is read then. Not thread-safe.
class PolledFolders {
public:
    using Report = std::function<void(std::string path, std::uint32_t flags)>;
    using WallTime = std::chrono::system_clock::time_point;

    explicit PolledFolders(Report report) : report_(std::move(report)) {}

    // Work under way (a round, a tree being added) ends early once `*cancelled` is true (the
    // stream is stopping); what it leaves undone is not looked at again.
    void setCancelFlag(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }

    // A file time as a wall-clock time.
    static WallTime toWallTime(const timespec& time);

    // What `add` reports of what a tree already holds.
    enum class Existing {
        unreported, // nothing: it is where later rounds start from
        changedSince, // files changed at or after the given time, as modified
        created, // everything, as created (a folder that just appeared)
    };
    // Follows `root` and its tree (without following symbolic links below it); a root already
    // followed, or lying in a followed tree, is left as it is.
    void add(const std::string& root, Existing existing, WallTime since = {});
    // Stops following `root` and the folders below it.
    void remove(const std::string& root);
    // Whether `path` is a followed root or lies below one.
    bool covers(const std::string& path) const;
    // The roots followed for this reason or that, in path order.
    const std::set<std::string>& roots() const { return roots_; }

    // One round over every followed folder.
    void poll();

    bool empty() const { return roots_.empty(); }
    std::size_t folderCount() const { return folders_.size(); }

    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        timespec modified{};
        timespec changed{};
        bool isDir = false;
        bool isFile = false;
        friend bool operator==(const Stamp& a, const Stamp& b);
    };

private:
    struct Folder {
        Stamp stamp;
        bool followLink = false; // a root named through a symbolic link
        bool readAgain = false; // its times changed at the last read: read it once more
        bool holdsFolders = false;
        std::map<std::string, Stamp> entries;
    };

    void addFolder(const std::string& path, bool followLink, Existing existing, WallTime since);
    // Reads the entries of `folder` at `path` anew and reports what changed; false when it is
    // no longer a readable folder.
    bool read(const std::string& path, Folder& folder, Existing existing, WallTime since);
    void dropTree(const std::string& path);
    void entryAppeared(const std::string& path, const Stamp& stamp, Existing existing, WallTime since);

    bool cancelled() const { return cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed); }

    Report report_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::set<std::string> roots_;
    std::map<std::string, Folder> folders_; // every followed folder, by path
};

} // namespace cc::platform::linux_backend
