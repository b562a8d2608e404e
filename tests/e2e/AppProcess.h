#pragma once

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace cc::e2e {

// Whether the process has an inotify watch on some folder: the app is watching.
bool hasInotifyWatch(const QProcess& process);

// Waits until the app is watching, for at most `timeout`.
bool waitUntilWatching(const QProcess& process, std::chrono::milliseconds timeout);

// The process's inotify watch on the folder `folder` itself, named so that a watch set up again
// (after the app restarted its watching) has another name; absent when there is none.
std::optional<std::string> inotifyWatchOn(const QProcess& process, const std::filesystem::path& folder);

// Waits until the app watches `folder` itself, for at most `timeout`: a file written there from
// then on is seen.
bool waitUntilWatching(const QProcess& process, const std::filesystem::path& folder, std::chrono::milliseconds timeout);

} // namespace cc::e2e
