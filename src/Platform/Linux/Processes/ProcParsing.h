#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Readers for what /proc and desktop files hold. Plain functions over text, so they can be
// tested without a running process.
namespace cc::platform::linux_backend {

struct ProcStat {
    std::string comm; // the kernel's name of the process, at most 15 bytes
    char state = '?'; // R, S, D, Z, X, ...
    std::uint64_t startTime; // clock ticks after boot; with the pid, names one process
    std::uint64_t flags = 0; // the kernel's PF_* flags of the process
    // Where its command line lies in its memory (0 when not shown): every exec places it
    // anew, at a new address (the stack is laid out afresh, at a random place).
    std::uint64_t argumentsStart = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ... starttime ... arg_start ...". The name may hold
// spaces and parentheses; it ends at the last ')'. Fields after starttime may be missing.
std::optional<ProcStat> parseProcStat(std::string_view stat);

// The boot time ("btime", seconds since the epoch) of /proc/stat.
std::optional<std::int64_t> bootTime(std::string_view procStat);

// True for a process that has ended but is not yet reaped.
bool isGone(const ProcStat& stat);

// True for a kernel thread: it has no command line and no executable, ever.
bool isKernelThread(const ProcStat& stat);

// The executable's name: the kernel's name, or the first argument's last component when the
// kernel's name is that one cut short.
std::string executableName(std::string_view comm, std::string_view cmdline);

// The application id of a Flatpak sandbox, from its .flatpak-info ([Application] name=...).
std::optional<std::string> flatpakApplicationId(std::string_view flatpakInfo);

// The value of `key` in a NUL-separated environment block (/proc/PID/environ).
std::optional<std::string> environmentValue(std::string_view environment, std::string_view key);

// The desktop entry that launched the process: GIO's launch variables, honoured only when
// they name this very process (its children inherit them).
std::optional<std::string> launchingDesktopFile(std::string_view environment, std::int32_t pid);

// The bundle identifier of a native Linux build of a DAW, by executable name.
struct KnownExecutable {
    std::string_view executable;
    std::string_view bundleIdentifier;
    std::string_view desktopFileId; // the desktop entry its installer creates
    bool versioned = false; // also names the executable followed by a version ("ardour7")
};
const std::vector<KnownExecutable>& knownExecutables();
const KnownExecutable* knownExecutable(std::string_view executable);

// The bundle identifier a Flatpak application id stands for: the DAW's own where its Flathub
// id differs from it ("fm.reaper.Reaper" is REAPER), else the id itself.
std::string flatpakBundleIdentifier(std::string_view flatpakId);
// The Flathub ids that differ from their DAW's bundle identifier, with that identifier.
const std::vector<std::pair<std::string_view, std::string_view>>& renamedFlatpaks();

// A Windows DAW by the name of its .exe (lower case, without ".exe").
struct KnownWineExecutable {
    enum class Version {
        none, // the identifier as it is
        ofName, // followed by the digits after `stem` ("cubase13")
        ofFolder, // followed by the number after `versionFolder` in the path ("Studio One 6")
    };
    std::string_view stem;
    bool prefix; // also names longer stems ("ableton live 11 suite")
    std::string_view bundleIdentifier;
    Version version = Version::none;
    std::string_view versionFolder = {};
};
const std::vector<KnownWineExecutable>& knownWineExecutables();

// A Windows DAW run under Wine, from its command line (Wine puts the Windows path of the .exe
// first; started as "wine X.exe", the .exe comes second).
struct WineApplication {
    std::string bundleIdentifier;
    std::string name; // the .exe's name without ".exe"
    friend bool operator==(const WineApplication&, const WineApplication&) = default;
};
std::optional<WineApplication> wineApplication(std::string_view cmdline);

// The keys of a desktop entry's [Desktop Entry] group that this program reads.
struct DesktopEntry {
    std::optional<std::string> name;
};
// Locale names to try for a localized key, most specific first ("de_DE@euro" -> de_DE@euro,
// de_DE, de@euro, de), from a POSIX locale such as LANG holds. Empty for C and POSIX.
std::vector<std::string> localeCandidates(std::string_view locale);
DesktopEntry parseDesktopEntry(std::string_view text, const std::vector<std::string>& locales);

// The desktop file id of a desktop file path ("/usr/share/applications/org.x.App.desktop" ->
// "org.x.App").
std::optional<std::string> desktopFileId(std::string_view path);

} // namespace cc::platform::linux_backend
