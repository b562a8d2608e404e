#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cc::platform::linux_backend {

// Events gathered for one delivery: one entry per path, in order of first appearance, with
// the flags of all its events combined.
// A string hash that looks strings up by their view as well.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class EventBatch {
public:
    // Returns where the path stands in the batch until the next `take`.
    std::size_t add(std::string path, std::uint32_t flags)
    {
        const auto [it, inserted] = indexByPath_.try_emplace(path, paths_.size());
        if (inserted) {
            paths_.push_back(std::move(path));
            flags_.push_back(flags);
        } else {
            flags_[it->second] |= flags;
        }
        return it->second;
    }
    // The same, without making a string when the path is in the batch already.
    std::size_t add(std::string_view path, std::uint32_t flags)
    {
        if (const auto it = indexByPath_.find(path); it != indexByPath_.end()) {
            flags_[it->second] |= flags;
            return it->second;
        }
        return add(std::string(path), flags);
    }
    // Adds flags to the path at `index` (as `add` returned it since the last `take`).
    void addFlags(std::size_t index, std::uint32_t flags) { flags_[index] |= flags; }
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
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> indexByPath_;
};

} // namespace cc::platform::linux_backend
