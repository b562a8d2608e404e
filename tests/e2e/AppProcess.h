#pragma once

#include <QProcess>

#include <chrono>
#include <filesystem>

namespace cc::e2e {

// Whether the process has an inotify watch on some folder: the app is watching.
bool hasInotifyWatch(const QProcess& process);

// Waits until the app is watching, for at most `timeout`.
bool waitUntilWatching(const QProcess& process, std::chrono::milliseconds timeout);

// Whether the process has an inotify watch on the folder `folder` itself.
bool hasInotifyWatchOn(const QProcess& process, const std::filesystem::path& folder);

// Waits until the app watches `folder` itself, for at most `timeout`: a file written there from
// then on is seen.
bool waitUntilWatching(const QProcess& process, const std::filesystem::path& folder,
                       std::chrono::milliseconds timeout);

} // namespace cc::e2e
