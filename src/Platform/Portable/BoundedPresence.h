#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

// Whether paths exist, for a window that must be built now (a prompt's list of destinations):
// each look runs on a thread of its own, and the caller waits for the answers at most a
// budget. A folder on a share or FUSE mount that stopped answering is then unknown, and holds
// the caller up by the budget at most; while its look still hangs it is unknown at once, and
// no other thread is started for it. Used from one thread at a time.
class BoundedPresence {
public:
    using Exists = std::function<bool(const std::string& path)>;

    explicit BoundedPresence(Exists exists);
    BoundedPresence(const BoundedPresence&) = delete;
    BoundedPresence& operator=(const BoundedPresence&) = delete;

    // For each of `paths`, in order: whether something is there, or nothing when no answer came
    // within `budget`.
    std::vector<std::optional<bool>> look(const std::vector<std::string>& paths, std::chrono::milliseconds budget);

private:
    struct State;
    Exists exists_;
    std::shared_ptr<State> state_;
};

} // namespace cc::platform
