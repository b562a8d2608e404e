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
// listing are skipped. What a process is, is worked out once per process and remembered, once
// it could be read whole: a process caught inside its exec (its new name already set, its
// command line not yet there) is read again at the next scan, and one whose executable or name
// changes (it replaced itself with another program) is identified afresh.
//
// A process is remembered by its pid and the inode number of its /proc/PID folder: the kernel
// makes a fresh inode, with a number never handed out before, for every new process, so a later
// process under a reused pid is never taken for the earlier one. A remembered process's stat
// (the costly read of a scan) is read again only when it is an application (so its end is seen
// at once), while it is young (when a launcher script may still replace itself with the DAW),
// and in turns for a slice of the others, so that an exec or an unreaped end of any process is
// still seen within a bounded number of scans.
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
        std::uint64_t inode = 0; // of the /proc/PID folder
        std::uint64_t startTime = 0;
        std::string comm;
        std::uint64_t argumentsStart = 0; // of its stat: changes with every exec
        // Read from a command line and a resolved executable (or a kernel thread): remembered.
        bool complete = true;
        std::optional<Identity> identity; // absent: not listed (a kernel thread)
    };
    // Whether the stat of a remembered process is read again in this scan (`nowTicks`: clock
    // ticks since boot).
    bool rereadsStat(std::int32_t pid, const Remembered& remembered, std::uint64_t nowTicks) const;

    std::optional<std::chrono::system_clock::time_point> launchDate(std::uint64_t startTime) const;
    Remembered identify(const std::string& processFolder, std::int32_t pid, const ProcStat& stat) const;
    std::optional<std::string> desktopEntryPath(const std::string& desktopFileId) const;
    std::optional<std::string> desktopEntryName(const std::string& path) const;

    std::string procRoot_;
    uid_t user_;
    std::vector<std::string> desktopFolders_;
    std::vector<std::string> locales_;
    std::unordered_map<std::int32_t, Remembered> remembered_;
    std::uint64_t scanNumber_ = 0;
    long ticksPerSecond_;
    std::optional<std::time_t> bootTime_;
};

} // namespace cc::platform::linux_backend
