#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cc::platform::linux_backend {

// Events gathered for one delivery: one entry per path, in order of first appearance, with
// the flags of all its events combined.
class EventBatch {
public:
    void add(std::string path, std::uint32_t flags)
    {
        const auto [it, inserted] = indexByPath_.try_emplace(path, paths_.size());
        if (inserted) {
            paths_.push_back(std::move(path));
            flags_.push_back(flags);
        } else {
            flags_[it->second] |= flags;
        }
    }
    bool empty() const { return paths_.empty(); }
    std::size_t size() const { return paths_.size(); }

    struct Events {
        std::vector<std::string> paths;
        std::vector<std::uint32_t> flags;
    };
    // Hands out the gathered events and starts a new batch.
    Events take()
    {
        Events events{std::exchange(paths_, {}), std::exchange(flags_, {})};
        indexByPath_.clear();
        return events;
    }

private:
    std::vector<std::string> paths_;
    std::vector<std::uint32_t> flags_;
    std::unordered_map<std::string, std::size_t> indexByPath_;
};

} // namespace cc::platform::linux_backend
