#pragma once

#include "Platform/Progress.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace cc::doubles {

// Stands in for the progress window: records what it was asked to show and lets the test run
// the work (as the nested loop would wait for it), cancel it, or both. Work that is still not
// finished afterwards fails the test: the real window would wait for it forever.
class ScriptedProgress final : public platform::ProgressPresenter {
public:
    void runUntilFinished(const platform::ProgressContent& content, platform::ProgressMonitor& monitor) override
    {
        shown.push_back(content);
        if (whileWaiting) {
            whileWaiting(monitor);
        }
        if (!monitor.isFinished()) {
            ADD_FAILURE() << "the work behind \"" << content.messageText << "\" never finished";
        }
    }

    std::function<void(platform::ProgressMonitor&)> whileWaiting;
    std::vector<platform::ProgressContent> shown;
};

} // namespace cc::doubles
