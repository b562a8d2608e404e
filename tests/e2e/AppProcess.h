#pragma once

#include <QProcess>

#include <chrono>

namespace cc::e2e {

// Whether the process has an inotify watch on some folder: the app is watching.
bool hasInotifyWatch(const QProcess& process);

// Waits until the app is watching, for at most `timeout`.
bool waitUntilWatching(const QProcess& process, std::chrono::milliseconds timeout);

} // namespace cc::e2e
