#pragma once

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace cc::e2e {

// The process's inotify watch on the folder `folder` itself, named so that a watch set up again
// (after the app restarted its watching) has another name; absent when there is none.
std::optional<std::string> inotifyWatchOn(const QProcess& process, const std::filesystem::path& folder);

// Waits until the app watches `folder` itself, for at most `timeout`: a file written there from
// then on is seen. (Some watch of the app's is no sign: it keeps file managers' folders watched
// too, from its start.)
bool waitUntilWatching(const QProcess& process, const std::filesystem::path& folder, std::chrono::milliseconds timeout);

} // namespace cc::e2e
