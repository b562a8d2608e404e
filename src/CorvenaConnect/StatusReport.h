#pragma once

#include "Platform/Clock.h"

#include <nlohmann/json.hpp>

#include <string>

namespace cc {

class BounceAlertController;
class BounceWatcher;
class SessionTracker;
class UpdateChecker;

// What the status command is told about the running app, read off its components on the
// main thread.
struct StatusSources {
    const SessionTracker& sessionTracker;
    const BounceWatcher& bounceWatcher;
    const BounceAlertController& bounceAlertController;
    const UpdateChecker& updateChecker;
    std::string version;
    std::string settingsLocation;
    std::string logDestination;
};

// One JSON object:
//   version, session {folder (null when none), daws [{name as the DAW catalogue has it, else
//   the process's name; pid}], reason (when none)},
//   watchedFolders [{path, mode "live"|"polled", reason (when polled)}],
//   waitingForStability [path], waitingForStabilityCount, promptQueue [path], promptQueueCount,
//   promptShowing (each list names at most 100 paths; its count counts them all),
//   promptFile {path, format {seconds, sampleRate, channels, bitsPerSample, floatingPoint,
//     codec} or null, level {integratedLufs, samplePeakDbfs} or null, summary, caution} or null,
//   lastCopy {source, destination, result, date} or null,
//   updateCheck {lastDate or null, result or null}, settings, log.
// Dates are UTC, "2026-01-31T12:00:00Z".
nlohmann::json statusReport(const StatusSources& sources);
// Its `promptFile` part: the file of the open prompt and what the prompt says of it.
nlohmann::json shownRenderStatus(const BounceAlertController& controller);

std::string utcDateText(platform::Date date);

} // namespace cc
