#include "Platform/Portable/BoundedFormatRead.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace cc::platform {

// Shared with the reads, which may outlive the object (a read that hangs ends when it ends).
struct BoundedFormatRead::State {
    std::mutex mutex;
    std::condition_variable answered;
    std::set<std::string> reading; // paths whose read has not answered yet
    bool gone = false; // the object: late formats are dropped
};

namespace {

// One call's answer, filled in by its read; `late` is taken by the read once the caller gave up.
struct Call {
    bool done = false;
    bool waiting = true;
    std::optional<AudioFormat> format;
};

} // namespace

BoundedFormatRead::BoundedFormatRead(Read read) : read_(std::move(read)), state_(std::make_shared<State>())
{
}

BoundedFormatRead::~BoundedFormatRead()
{
    const std::lock_guard guard(state_->mutex);
    state_->gone = true;
}

BoundedFormatRead::Answer BoundedFormatRead::read(const std::string& path, FollowLinks links,
                                                  std::chrono::milliseconds budget, Late late)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    auto call = std::make_shared<Call>();
    std::unique_lock lock(state_->mutex);
    if (!state_->reading.insert(path).second) {
        return {}; // an earlier read of it still hangs
    }
    try {
        std::thread([state = state_, call, read = read_, path, links, late = std::move(late)] {
            auto format = read(path, links);
            std::unique_lock guard(state->mutex);
            state->reading.erase(path);
            call->done = true;
            if (call->waiting) {
                call->format = std::move(format);
                state->answered.notify_all();
                return;
            }
            // Under the lock, so that the object cannot go while its owner is told.
            if (late && !state->gone) {
                late(format);
            }
        }).detach();
    } catch (const std::system_error&) {
        state_->reading.erase(path); // no thread to be had: not read
        return {};
    }
    state_->answered.wait_until(lock, deadline, [&] { return call->done; });
    call->waiting = false;
    if (!call->done) {
        return {};
    }
    return {true, std::move(call->format)};
}

} // namespace cc::platform
