#include "CorvenaConnect/LevelMeasurements.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace cc {

// Shared with the worker job: it outlives the controller while a measurement finishes.
struct LevelMeasurements::State {
    platform::RenderInspector& inspector;
    platform::WorkQueue& utilityQueue;
    platform::MainQueue& mainQueue;

    struct Request {
        std::string path;
        platform::FollowLinks links;
        std::uint64_t generation;
    };
    // The request the worker takes next, and whether a worker job is running: one at a time.
    std::mutex lock;
    std::optional<Request> next;
    bool running = false;
    // Bumped by every request and cancel; a measurement of an older generation stops.
    std::atomic<std::uint64_t> generation{0};
    // Main thread only: what to call for the current generation.
    Done done;

    State(platform::RenderInspector& i, platform::WorkQueue& u, platform::MainQueue& m)
        : inspector(i), utilityQueue(u), mainQueue(m)
    {
    }

    static void work(const std::shared_ptr<State>& self)
    {
        for (;;) {
            std::optional<Request> request;
            {
                const std::lock_guard guard(self->lock);
                request = std::exchange(self->next, std::nullopt);
                if (!request) {
                    self->running = false;
                    return;
                }
            }
            const std::uint64_t asked = request->generation;
            const auto result =
                self->inspector.level(request->path, request->links, [&] { return self->generation.load() == asked; });
            if (self->generation.load() != asked) {
                continue;
            }
            self->mainQueue.async([self, asked, result] {
                if (self->generation.load() == asked && self->done) {
                    const Done answer = std::exchange(self->done, nullptr);
                    answer(result);
                }
            });
        }
    }
};

LevelMeasurements::LevelMeasurements(platform::RenderInspector& inspector, platform::WorkQueue& utilityQueue,
                                     platform::MainQueue& mainQueue)
    : state_(std::make_shared<State>(inspector, utilityQueue, mainQueue))
{
}

LevelMeasurements::~LevelMeasurements()
{
    cancel();
}

void LevelMeasurements::request(const std::string& path, platform::FollowLinks links, Done done)
{
    const std::uint64_t generation = ++state_->generation;
    state_->done = std::move(done);
    bool start = false;
    {
        const std::lock_guard guard(state_->lock);
        state_->next = State::Request{path, links, generation};
        start = !std::exchange(state_->running, true);
    }
    if (start) {
        state_->utilityQueue.async([state = state_] { State::work(state); });
    }
}

void LevelMeasurements::cancel()
{
    ++state_->generation;
    state_->done = nullptr;
    const std::lock_guard guard(state_->lock);
    state_->next.reset();
}

} // namespace cc
