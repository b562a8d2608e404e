#pragma once

#include "Platform/Linux/Processes/ProcParsing.h"
#include "Platform/Workspace.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace cc::platform::linux_backend {

// One process of the user, as the workspace lists it.
struct ProcessRecord {
    RunningApplication application;
    std::uint64_t startTime = 0; // with the pid, tells this process from a later one of the same pid
};

// /proc/PID/stat of one process, when it can be read.
std::optional<ProcStat> readProcStat(std::int32_t pid);

// Where desktop entries are looked up by id: the XDG data folders' "applications" folders.
std::vector<std::string> desktopEntryFolders();
// The locale whose localized desktop-entry names are preferred (LC_ALL, LC_MESSAGES, LANG).
std::string messagesLocale();

// The current user's processes from /proc, each with the bundle identifier, name and
// activation policy it has as an application. Entries that vanish or cannot be read while
// listing are skipped. What a process is, is worked out once per process and remembered.
class ProcApplicationList {
public:
    ProcApplicationList();
    ProcApplicationList(std::string procRoot, uid_t user, std::vector<std::string> desktopFolders, std::string locale);

    // In ascending pid order.
    std::vector<ProcessRecord> scan();

private:
    struct Identity {
        std::optional<std::string> bundleIdentifier;
        std::optional<std::string> localizedName;
    };
    struct Remembered {
        std::uint64_t startTime;
        std::string comm;
        std::optional<Identity> identity; // absent: not listed (a kernel thread)
    };

    std::optional<std::chrono::system_clock::time_point> launchDate(std::uint64_t startTime) const;
    std::optional<Identity> identify(const std::string& processFolder, std::int32_t pid, const std::string& comm) const;
    std::optional<std::string> desktopEntryPath(const std::string& desktopFileId) const;
    std::optional<std::string> desktopEntryName(const std::string& path) const;

    std::string procRoot_;
    uid_t user_;
    std::vector<std::string> desktopFolders_;
    std::vector<std::string> locales_;
    std::unordered_map<std::int32_t, Remembered> remembered_;
    long ticksPerSecond_;
    std::optional<std::time_t> bootTime_;
};

} // namespace cc::platform::linux_backend
