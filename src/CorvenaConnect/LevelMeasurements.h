#pragma once

#include "Platform/MainQueue.h"
#include "Platform/Portable/AudioLevel.h"
#include "Platform/RenderInspector.h"
#include "Platform/WorkQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace cc {

// Measures the level of one file at a time on the utility queue, for the prompt that shows
// it: a new request or `cancel` stops the measurement under way (between two blocks of the
// file) and drops any result it would have given. The result comes back on the main queue.
// Main thread, but for the work itself.
class LevelMeasurements {
public:
    using Done = std::function<void(const platform::AudioLevelResult& result)>;

    LevelMeasurements(platform::RenderInspector& inspector, platform::WorkQueue& utilityQueue,
                      platform::MainQueue& mainQueue);
    ~LevelMeasurements();
    LevelMeasurements(const LevelMeasurements&) = delete;
    LevelMeasurements& operator=(const LevelMeasurements&) = delete;

    // Measures `path` (after whatever runs now has stopped) and calls `done` with the result,
    // unless another request or `cancel` came first.
    void request(const std::string& path, platform::FollowLinks links, Done done);
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace cc
