#include "CorvenaConnect/StatusReport.h"

#include "CorvenaConnect/BounceAlertController.h"
#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/DawCatalogue.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/UpdateChecker.h"
#include "Platform/Portable/Utf8.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace cc {

namespace {

using nlohmann::json;

// Paths come from the file system and need not be UTF-8; JSON text must be.
std::string text(std::string_view bytes)
{
    return platform::replacingInvalidUtf8(bytes);
}

// The paths of a list the report names one by one; the rest are only counted, so that a burst
// of thousands of files keeps the answer small.
constexpr std::size_t listedPaths = 100;

template <typename Paths>
json pathList(const Paths& paths)
{
    json list = json::array();
    for (const auto& path : paths) {
        if (list.size() == listedPaths) {
            break;
        }
        list.push_back(text(path));
    }
    return list;
}

// The DAW as the catalogue names it ("REAPER"), else as its process is called.
std::string dawName(const DawProcess& process)
{
    const DawEntry* entry = dawEntry(process.bundleIdentifier);
    return entry != nullptr ? std::string(entry->name) : process.name;
}

json sessionPart(const SessionTracker& tracker)
{
    json daws = json::array();
    std::vector<std::string> seen;
    std::string names;
    for (const auto& process : tracker.lastDawProcesses()) {
        std::string name = dawName(process);
        daws.push_back({{"name", text(name)}, {"pid", process.pid}});
        if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
            names += (names.empty() ? "" : ", ") + name;
            seen.push_back(std::move(name));
        }
    }
    json session = {{"daws", std::move(daws)}};
    if (const auto& folder = tracker.currentSessionFolder()) {
        session["folder"] = text(folder->path());
    } else {
        session["folder"] = nullptr;
        session["reason"] = names.empty() ? std::string("no DAW is running")
                                          : text("no session found in the open files or traces of " + names);
    }
    return session;
}

} // namespace

std::string utcDateText(platform::Date date)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

json shownRenderStatus(const BounceAlertController& controller)
{
    const auto& shown = controller.shownRender();
    if (!shown) {
        return nullptr;
    }
    const RenderSummary summary = shown->summary();
    json part = {{"path", text(shown->path)},
                 {"format", nullptr},
                 {"level", nullptr},
                 {"summary", text(summary.line())},
                 {"caution", summary.caution.empty() ? json(nullptr) : json(summary.caution)}};
    if (const auto& format = shown->format) {
        part["format"] = {{"seconds", format->seconds()},
                          {"sampleRate", format->sampleRate},
                          {"channels", format->channels},
                          {"bitsPerSample", format->bitsPerSample},
                          {"floatingPoint", format->floatingPoint},
                          {"codec", format->codec.empty() ? json(nullptr) : json(format->codec)}};
    }
    if (shown->level && shown->level->level) {
        const auto& level = *shown->level->level;
        // JSON has no infinities: silence has no loudness, and a peak of nothing no decibels.
        const auto finite = [](double value) { return std::isfinite(value) ? json(value) : json(nullptr); };
        part["level"] = {
            {"integratedLufs", finite(level.integratedLoudness)},
            {"samplePeakDbfs", finite(level.samplePeak > 0 ? 20.0 * std::log10(level.samplePeak) : -INFINITY)}};
    }
    return part;
}

json statusReport(const StatusSources& sources)
{
    json folders = json::array();
    for (const auto& folder : sources.bounceWatcher.watchedFolders()) {
        const bool unread = !folder.notReadBecause.empty();
        json entry = {{"path", text(folder.path)},
                      {"mode",
                       unread                             ? "not read"
                           : folder.polledBecause.empty() ? "live"
                                                          : "polled"}};
        if (unread || !folder.polledBecause.empty()) {
            entry["reason"] = text(unread ? folder.notReadBecause : folder.polledBecause);
        }
        folders.push_back(std::move(entry));
    }
    std::vector<std::string> queuedPaths;
    for (const auto& entry : sources.bounceAlertController.queue()) {
        if (queuedPaths.size() == listedPaths) {
            break;
        }
        queuedPaths.push_back(entry.fileURL.path());
    }
    json lastCopy = nullptr;
    if (const auto& copy = sources.bounceAlertController.lastCopy()) {
        lastCopy = {{"source", text(copy->source)},
                    {"destination", text(copy->destination)},
                    {"result", text(copy->result)},
                    {"date", utcDateText(copy->date)}};
    }
    const auto lastCheck = sources.updateChecker.lastCheckDate();
    const auto& result = sources.updateChecker.lastResult();
    return {
        {"version", sources.version},
        {"session", sessionPart(sources.sessionTracker)},
        {"watchedFolders", std::move(folders)},
        {"waitingForStability", pathList(sources.bounceWatcher.watchingPaths())},
        {"waitingForStabilityCount", sources.bounceWatcher.watchingPaths().size()},
        {"promptQueue", pathList(queuedPaths)},
        {"promptQueueCount", sources.bounceAlertController.queue().size()},
        {"promptShowing", sources.bounceAlertController.isShowing()},
        {"promptFile", shownRenderStatus(sources.bounceAlertController)},
        {"lastCopy", std::move(lastCopy)},
        {"updateCheck",
         {{"lastDate", lastCheck ? json(utcDateText(*lastCheck)) : json(nullptr)},
          {"result", result.empty() ? json(nullptr) : json(text(result))}}},
        {"settings", text(sources.settingsLocation)},
        {"log", text(sources.logDestination)},
    };
}

} // namespace cc
