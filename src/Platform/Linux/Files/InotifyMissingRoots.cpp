#include "Platform/Linux/Files/InotifyMissingRoots.h"

#include "Platform/Linux/Files/InotifyWatchSet.h"

#include "Platform/Portable/LinkFollowing.h"

#include <sys/stat.h>

#include <optional>

namespace cc::platform::linux_backend {

namespace {

// A folder reached without another user's link on the way.
bool isUsableFolder(const std::string& path)
{
    return reachFolder(path, FollowLinks::ownThroughout).found;
}

struct Ancestor {
    std::string path;
    std::string next; // the component of the root's path right below `path`
};

// The deepest existing folder on the way to `path` (which is not one itself).
std::optional<Ancestor> nearestExistingAncestor(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    for (;;) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || path.size() <= 1) {
            return std::nullopt;
        }
        std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        std::string next = path.substr(slash + 1);
        if (isUsableFolder(parent)) {
            return Ancestor{std::move(parent), std::move(next)};
        }
        path = std::move(parent);
    }
}

constexpr int maxSteps = 256;

} // namespace

InotifyMissingRoots::InotifyMissingRoots(InotifyWatchSet& watches) : watches_(watches)
{
}

InotifyMissingRoots::~InotifyMissingRoots() = default;

bool InotifyMissingRoots::wait(std::size_t index, const std::string& path)
{
    int previousWd = -1;
    if (const auto previous = waiting_.find(index); previous != waiting_.end()) {
        previousWd = previous->second.wd;
        waiting_.erase(previous);
    }
    std::optional<Waiting> waiting;
    // Each step goes at least one folder deeper; the bound only matters while folders on the
    // way are created and deleted at the same time.
    for (int step = 0; step < maxSteps && !isUsableFolder(path); ++step) {
        auto ancestor = nearestExistingAncestor(path);
        const auto wd = ancestor ? watches_.addArrivalWatch(ancestor->path) : std::nullopt;
        if (!wd) {
            waiting = Waiting{path, -1, {}};
            break;
        }
        // The watch goes on first, then the next step is looked for: whatever appears after
        // the look is seen by the watch.
        const auto next = InotifyWatchSet::join(ancestor->path, ancestor->next);
        if (!isUsableFolder(next)) {
            waiting = Waiting{path, *wd, std::move(ancestor->next)};
            break;
        }
        release(*wd); // the next folder appeared meanwhile: go on from there
    }
    if (!waiting && !isUsableFolder(path)) {
        waiting = Waiting{path, -1, {}};
    }
    const bool missing = waiting.has_value();
    if (waiting) {
        waiting->refused = reachFolder(path, FollowLinks::ownThroughout).refused;
        waiting_.emplace(index, std::move(*waiting));
    }
    if (previousWd >= 0) {
        release(previousWd);
    }
    return missing;
}

bool InotifyMissingRoots::isRefused(std::size_t index) const
{
    const auto found = waiting_.find(index);
    return found != waiting_.end() && found->second.refused;
}

std::vector<std::pair<std::size_t, bool>> InotifyMissingRoots::waitingRoots() const
{
    std::vector<std::pair<std::size_t, bool>> roots;
    for (const auto& [index, waiting] : waiting_) {
        roots.emplace_back(index, waiting.refused);
    }
    return roots;
}

bool InotifyMissingRoots::isAwaited(int wd, std::string_view name) const
{
    for (const auto& [index, waiting] : waiting_) {
        if (waiting.wd == wd && waiting.next == name) {
            return true;
        }
    }
    return false;
}

std::vector<std::size_t> InotifyMissingRoots::recheck(int wd)
{
    return recheckWhere(false, wd);
}

std::vector<std::size_t> InotifyMissingRoots::recheckAll()
{
    return recheckWhere(true, -1);
}

std::vector<std::size_t> InotifyMissingRoots::recheckWhere(bool all, int wd)
{
    std::vector<std::pair<std::size_t, std::string>> due;
    for (const auto& [index, waiting] : waiting_) {
        if (all || waiting.wd == wd) {
            due.emplace_back(index, waiting.path);
        }
    }
    std::vector<std::size_t> appeared;
    for (const auto& [index, path] : due) {
        if (!wait(index, path)) {
            appeared.push_back(index);
        }
    }
    return appeared;
}

// Ends watch `wd` once no root waits on it.
void InotifyMissingRoots::release(int wd)
{
    for (const auto& [index, waiting] : waiting_) {
        if (waiting.wd == wd) {
            return;
        }
    }
    watches_.removeArrivalWatch(wd);
}

} // namespace cc::platform::linux_backend
