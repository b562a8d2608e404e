#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cc::platform::linux_backend {

class InotifyWatchSet;

// Roots of a stream that are not there (a drive not mounted yet, a folder deleted), or that
// are reached through a link of another user (in a shared studio folder, a colleague may put
// a link to somewhere of this user's own in place of the root): each waits on an arrival
// watch of its nearest usable ancestor for the next item of its path to appear. A root is
// usable when its path leads only through links of this user or root. Roots are known by
// their index in the stream. Not thread-safe.
class InotifyMissingRoots {
public:
    explicit InotifyMissingRoots(InotifyWatchSet& watches);
    ~InotifyMissingRoots();
    InotifyMissingRoots(const InotifyMissingRoots&) = delete;
    InotifyMissingRoots& operator=(const InotifyMissingRoots&) = delete;

    // Waits for root `index` at `path` when it is not a usable folder; false when it is one
    // (and nothing waits for it).
    bool wait(std::size_t index, const std::string& path);
    // Whether root `index` waits because a link of another user leads to it.
    bool isRefused(std::size_t index) const;
    // The roots that wait, by index, with whether each is refused.
    std::vector<std::pair<std::size_t, bool>> waitingRoots() const;

    bool empty() const { return waiting_.empty(); }
    bool isWaiting(std::size_t index) const { return waiting_.count(index) != 0; }
    // Whether `name` appearing in the folder of watch `wd` is a step towards a waiting root.
    bool isAwaited(int wd, std::string_view name) const;

    // Looks again at the roots waiting on watch `wd` (something appeared there, the folder
    // moved, or the watch is gone) and returns those that are folders now.
    std::vector<std::size_t> recheck(int wd);
    // The same for every waiting root (after events were lost).
    std::vector<std::size_t> recheckAll();

private:
    struct Waiting {
        std::string path;
        int wd; // -1: no watch could be added; only a recheck of all finds it
        std::string next; // the name that is awaited in the watched folder
        bool refused = false;
    };

    std::vector<std::size_t> recheckWhere(bool all, int wd);
    void release(int wd);

    InotifyWatchSet& watches_;
    std::map<std::size_t, Waiting> waiting_;
};

} // namespace cc::platform::linux_backend
