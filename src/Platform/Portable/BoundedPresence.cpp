#include "Platform/Portable/BoundedPresence.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace cc::platform {

// Shared with the looks, which may outlive the object (a look that hangs ends when it ends).
struct BoundedPresence::State {
    std::mutex mutex;
    std::condition_variable answered;
    std::set<std::string> looking; // paths whose look has not answered yet
};

namespace {

// One call's answers, filled in by its looks.
struct Answers {
    std::vector<std::optional<bool>> found;
    std::size_t pending = 0;
};

} // namespace

BoundedPresence::BoundedPresence(Exists exists) : exists_(std::move(exists)), state_(std::make_shared<State>())
{
}

std::vector<std::optional<bool>> BoundedPresence::look(const std::vector<std::string>& paths,
                                                       std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    auto answers = std::make_shared<Answers>();
    answers->found.resize(paths.size());
    std::unique_lock lock(state_->mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!state_->looking.insert(paths[i]).second) {
            continue; // an earlier look at it still hangs: unknown
        }
        ++answers->pending;
        try {
            std::thread([state = state_, answers, exists = exists_, path = paths[i], i] {
                const bool found = exists(path);
                const std::lock_guard guard(state->mutex);
                state->looking.erase(path);
                answers->found[i] = found;
                --answers->pending;
                state->answered.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            state_->looking.erase(paths[i]); // no thread to be had: unknown
            --answers->pending;
        }
    }
    state_->answered.wait_until(lock, deadline, [&] { return answers->pending == 0; });
    return answers->found;
}

} // namespace cc::platform
