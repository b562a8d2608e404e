#pragma once

// The idle comparison of the whole app with a minimal Qt tray app (bench/MinimalTrayApp.cpp):
// the app's settings with an always-watch tree of 2,000 folders, and the reading of resident
// memory and wake-ups (voluntary context switches of all of a process's threads).
#include "CorvenaConnect/UpdateChecker.h"

#include <QByteArray>
#include <QDateTime>
#include <QSettings>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

#include "ProcessIdle.h"

namespace bench {

struct Idle {
    long rssKb = 0;
    double wakeupsPerSecond = 0;
};

// Lets the process settle (start-up done), then measures it idle for `seconds`.
inline Idle measureIdle(pid_t pid, double seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    waitUntilSettled(pid);
    const std::string id = std::to_string(pid);
    const long before = contextSwitches(id).voluntary;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = contextSwitches(id).voluntary;
    return {statusKb(pid, "VmRSS"), static_cast<double>(after - before) / seconds};
}

// Ten destination folders under `homePath` and an always-watch tree of 2,000 folders
// (Exports/N/M), written as the app's settings into `settingsFile`.
inline void writeIdleAppSettings(const std::string& homePath, const std::string& settingsFile)
{
    std::string folders;
    for (int i = 0; i < 10; ++i) {
        const std::string path = homePath + "/Dropbox/Masters " + std::to_string(i);
        std::filesystem::create_directories(path);
        folders += std::string(folders.empty() ? "" : ",") + R"({"id":"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6)"
            + std::to_string(i) + R"(","name":"Masters )" + std::to_string(i) + R"(","path":")" + path + R"("})";
    }
    for (int i = 0; i < 2000; ++i) {
        std::filesystem::create_directories(homePath + "/Exports/" + std::to_string(i / 50) + "/" + std::to_string(i));
    }
    std::filesystem::create_directories(std::filesystem::path(settingsFile).parent_path());
    QSettings settings(QString::fromStdString(settingsFile), QSettings::IniFormat);
    settings.setValue("settingsStore_v1",
                      QByteArray::fromStdString(R"({"corvenaFolders":[)" + folders + R"(],"alwaysWatchPath":")"
                                                + homePath + R"(/Exports"})"));
    settings.sync();
}

// Whether the app's next start finds its daily update check due (the day's first start) or
// done an hour ago (a later start of the same day).
inline void setUpdateCheckDue(const std::string& settingsFile, bool due)
{
    QSettings settings(QString::fromStdString(settingsFile), QSettings::IniFormat);
    const QString key = QString::fromLatin1(cc::UpdateChecker::lastCheckKey);
    if (due) {
        settings.remove(key);
    } else {
        settings.setValue(key, QDateTime::currentDateTimeUtc().addSecs(-3600));
    }
    settings.sync();
}

} // namespace bench
