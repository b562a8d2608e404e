#pragma once

// The idle comparison of the whole app with a minimal Qt tray app: the peer itself, the app's
// settings with an always-watch tree of 2,000 folders, and the reader of resident memory and
// wake-ups (voluntary context switches of all of a process's threads).
#include <QApplication>
#include <QByteArray>
#include <QMenu>
#include <QSettings>
#include <QString>
#include <QStyle>
#include <QSystemTrayIcon>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace bench {

struct Idle {
    long rssKb = 0;
    double wakeupsPerSecond = 0;
};

inline long statusField(const std::string& path, const char* field)
{
    std::ifstream status(path);
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return 0;
}

inline long voluntarySwitches(pid_t pid)
{
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') {
            total += statusField(tasks + "/" + entry->d_name + "/status", "voluntary_ctxt_switches");
        }
    }
    closedir(folder);
    return total;
}

// Lets the process settle (start-up done: a second with at most one wake-up, for at most
// 60 s), then measures it idle for `seconds`.
inline Idle measureIdle(pid_t pid, double seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < 60; ++i) {
        const long start = voluntarySwitches(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (voluntarySwitches(pid) - start <= 1) {
            break;
        }
    }
    const long before = voluntarySwitches(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long after = voluntarySwitches(pid);
    return {statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS"),
            static_cast<double>(after - before) / seconds};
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
    settings.setValue("settingsStore_v1", QByteArray::fromStdString(R"({"corvenaFolders":[)" + folders
                                                                    + R"(],"alwaysWatchPath":")" + homePath + R"(/Exports"})"));
    settings.sync();
}

} // namespace bench
