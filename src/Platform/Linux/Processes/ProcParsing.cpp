#include "Platform/Linux/Processes/ProcParsing.h"

#include "Platform/Portable/TextCase.h"

#include <algorithm>
#include <charconv>

namespace cc::platform::linux_backend {

namespace {

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls `line` for each line of `text`.
template <typename Function>
void forEachLine(std::string_view text, Function line)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// Desktop-entry escapes in string values: \s \n \t \r \\.
std::string unescaped(std::string_view value)
{
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
            case 's':
                result += ' ';
                break;
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case 'r':
                result += '\r';
                break;
            default:
                result += next;
                break;
            }
        } else {
            result += value[i];
        }
    }
    return result;
}

// Key/value pairs of one group of an ini-style file, in file order.
template <typename Function>
void forEachEntryOfGroup(std::string_view text, std::string_view group, Function entry)
{
    bool inGroup = false;
    forEachLine(text, [&](std::string_view raw) {
        const auto line = trimmed(raw);
        if (line.empty() || line.front() == '#') {
            return;
        }
        if (line.front() == '[') {
            inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            return;
        }
        if (!inGroup) {
            return;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return;
        }
        entry(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    });
}

} // namespace

std::optional<ProcStat> parseProcStat(std::string_view stat)
{
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcStat result;
    result.comm = std::string(stat.substr(open + 1, close - open - 1));
    // Fields after the name, counted from 3 (state) as in proc(5); starttime is field 22.
    auto rest = stat.substr(close + 1);
    int field = 2;
    bool started = false;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        const auto end = rest.find(' ');
        const auto value = rest.substr(0, end);
        if (value.empty()) {
            break;
        }
        ++field;
        if (field == 3) {
            result.state = value.front();
        } else if (field == 9) {
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), result.flags);
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
                return std::nullopt;
            }
        } else if (field == 22) {
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), result.startTime);
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
                return std::nullopt;
            }
            started = true;
        } else if (field == 48) {
            // Left at 0 when it is no number: only its changes are looked at.
            std::from_chars(value.data(), value.data() + value.size(), result.argumentsStart);
            return result;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end);
    }
    return started ? std::optional(result) : std::nullopt;
}

std::optional<std::int64_t> bootTime(std::string_view procStat)
{
    std::optional<std::int64_t> time;
    forEachLine(procStat, [&](std::string_view line) {
        if (!time && line.starts_with("btime ")) {
            const auto value = trimmed(line.substr(6));
            std::int64_t seconds = 0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (parsed.ec == std::errc() && parsed.ptr == value.data() + value.size()) {
                time = seconds;
            }
        }
    });
    return time;
}

bool isGone(const ProcStat& stat)
{
    return stat.state == 'Z' || stat.state == 'X' || stat.state == 'x';
}

bool isKernelThread(const ProcStat& stat)
{
    constexpr std::uint64_t kernelThreadFlag = 0x00200000; // PF_KTHREAD
    return (stat.flags & kernelThreadFlag) != 0;
}

std::string executableName(std::string_view comm, std::string_view cmdline)
{
    constexpr std::size_t commLimit = 15;
    if (comm.size() < commLimit) {
        return std::string(comm);
    }
    auto first = cmdline.substr(0, cmdline.find('\0'));
    if (const auto slash = first.rfind('/'); slash != std::string_view::npos) {
        first.remove_prefix(slash + 1);
    }
    return first.size() > comm.size() && first.starts_with(comm) ? std::string(first) : std::string(comm);
}

std::optional<std::string> flatpakApplicationId(std::string_view flatpakInfo)
{
    std::optional<std::string> id;
    forEachEntryOfGroup(flatpakInfo, "Application", [&](std::string_view key, std::string_view value) {
        if (key == "name" && !value.empty() && !id) {
            id = std::string(value);
        }
    });
    return id;
}

std::optional<std::string> environmentValue(std::string_view environment, std::string_view key)
{
    while (!environment.empty()) {
        const auto end = environment.find('\0');
        const auto entry = environment.substr(0, end);
        if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') {
            return std::string(entry.substr(key.size() + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        environment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> launchingDesktopFile(std::string_view environment, std::int32_t pid)
{
    const auto file = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE");
    const auto launchedPid = environmentValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (!file || !launchedPid || file->empty() || *launchedPid != std::to_string(pid)) {
        return std::nullopt;
    }
    return file;
}

const std::vector<KnownExecutable>& knownExecutables()
{
    // Process names as the programs set them: Ardour's GUI calls itself ArdourGUI, its
    // headless session tool runs as luasession; Waveform and Mixbus carry their major version.
    static const std::vector<KnownExecutable> table{
        {"reaper", "com.cockos.reaper", "cockos-reaper"},
        {"ArdourGUI", "org.ardour.Ardour", "ardour"},
        {"ardour", "org.ardour.Ardour", "ardour", true},
        {"luasession", "org.ardour.Ardour", "ardour"},
        {"mixbus", "com.harrisonaudio.Mixbus", "mixbus", true},
        {"MixbusGUI", "com.harrisonaudio.Mixbus", "mixbus"},
        {"lmms", "io.lmms.LMMS", "lmms"},
        {"qtractor", "org.rncbc.qtractor", "org.rncbc.qtractor"},
        {"muse", "org.muse-sequencer.MusE", "muse"},
        {"bitwig-studio", "com.bitwig.BitwigStudio", "com.bitwig.BitwigStudio"},
        {"BitwigStudio", "com.bitwig.BitwigStudio", "com.bitwig.BitwigStudio"},
        {"Waveform", "com.tracktion.Waveform", "waveform", true},
        {"renoise", "com.renoise.Renoise", "renoise", true},
        {"zrythm", "org.zrythm.Zrythm", "org.zrythm.Zrythm"},
    };
    return table;
}

namespace {

// "7", "10", "-3.4.3": a version, with or without a dash before it.
bool isVersionSuffix(std::string_view rest)
{
    if (rest.starts_with('-')) {
        rest.remove_prefix(1);
    }
    return !rest.empty() && (rest.front() >= '0' && rest.front() <= '9')
        && std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

// The last component of a Windows or Unix path.
std::string_view lastComponent(std::string_view path)
{
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The version in a folder of the .exe's path such as "Studio One 6" ("" when none).
std::string versionAfter(std::string_view lowerPath, std::string_view folder)
{
    for (auto at = lowerPath.find(folder); at != std::string_view::npos; at = lowerPath.find(folder, at + 1)) {
        auto rest = lowerPath.substr(at + folder.size());
        std::string version;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' && version.size() < 3) {
            version += rest.front();
            rest.remove_prefix(1);
        }
        if (!version.empty() && (rest.empty() || rest.front() == '\\' || rest.front() == '/')) {
            return version;
        }
    }
    return {};
}

} // namespace

const KnownExecutable* knownExecutable(std::string_view executable)
{
    const auto& table = knownExecutables();
    const auto it = std::find_if(table.begin(), table.end(), [&](const KnownExecutable& known) {
        return known.executable == executable
            || (known.versioned && executable.starts_with(known.executable)
                && isVersionSuffix(executable.substr(known.executable.size())));
    });
    return it == table.end() ? nullptr : &*it;
}

const std::vector<std::pair<std::string_view, std::string_view>>& renamedFlatpaks()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> renamed{
        {"fm.reaper.Reaper", "com.cockos.reaper"},
    };
    return renamed;
}

std::string flatpakBundleIdentifier(std::string_view flatpakId)
{
    for (const auto& [id, bundleIdentifier] : renamedFlatpaks()) {
        if (id == flatpakId) {
            return std::string(bundleIdentifier);
        }
    }
    return std::string(flatpakId);
}

const std::vector<KnownWineExecutable>& knownWineExecutables()
{
    using Version = KnownWineExecutable::Version;
    static const std::vector<KnownWineExecutable> table{
        {"ableton live", true, "com.ableton.live"},
        {"studio one", false, "com.presonus.studioone", Version::ofFolder, "studio one "},
        {"cubase", true, "com.steinberg.cubase", Version::ofName},
        {"fl64", false, "com.image-line.flstudio"},
        {"fl", false, "com.image-line.flstudio"},
        {"fl studio", false, "com.image-line.flstudio"},
        {"reaper", false, "com.cockos.reaper"},
        {"bitwig studio", false, "com.bitwig.BitwigStudio"},
    };
    return table;
}

std::optional<WineApplication> wineApplication(std::string_view cmdline)
{
    std::vector<std::string_view> arguments;
    while (!cmdline.empty() && arguments.size() < 2) {
        const auto end = cmdline.find('\0');
        arguments.push_back(cmdline.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        cmdline.remove_prefix(end + 1);
    }
    if (arguments.empty()) {
        return std::nullopt;
    }
    auto program = arguments.front();
    const auto launcher = lastComponent(program);
    if ((launcher == "wine" || launcher == "wine64" || launcher == "wine-preloader" || launcher == "wine64-preloader")
        && arguments.size() > 1) {
        program = arguments[1];
    }
    const auto lowerPath = asciiLowercase(program);
    const auto exe = lastComponent(lowerPath);
    constexpr std::string_view suffix = ".exe";
    if (exe.size() <= suffix.size() || !exe.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto stem = exe.substr(0, exe.size() - suffix.size());
    using Version = KnownWineExecutable::Version;
    for (const auto& known : knownWineExecutables()) {
        const bool digitsAfter =
            std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(std::min(stem.size(), known.stem.size())),
                        stem.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool named = known.version == Version::ofName ? stem.starts_with(known.stem) && digitsAfter
            : known.prefix                                  ? stem.starts_with(known.stem)
                                                            : stem == known.stem;
        if (!named) {
            continue;
        }
        WineApplication application;
        application.name = std::string(lastComponent(program).substr(0, stem.size()));
        application.bundleIdentifier = std::string(known.bundleIdentifier);
        if (known.version == Version::ofName) {
            application.bundleIdentifier += stem.substr(known.stem.size());
        } else if (known.version == Version::ofFolder) {
            application.bundleIdentifier += versionAfter(lowerPath, known.versionFolder);
        }
        return application;
    }
    return std::nullopt;
}

std::vector<std::string> localeCandidates(std::string_view locale)
{
    // lang_COUNTRY.ENCODING@MODIFIER; the encoding is ignored.
    const auto at = locale.find('@');
    const auto modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at);
    auto base = locale.substr(0, at);
    base = base.substr(0, base.find('.'));
    if (base.empty() || base == "C" || base == "POSIX") {
        return {};
    }
    const auto underscore = base.find('_');
    const auto lang = base.substr(0, underscore);
    std::vector<std::string> candidates;
    const auto add = [&](std::string candidate) {
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
            candidates.push_back(std::move(candidate));
        }
    };
    if (!modifier.empty()) {
        add(std::string(base) + std::string(modifier));
    }
    add(std::string(base));
    if (!modifier.empty()) {
        add(std::string(lang) + std::string(modifier));
    }
    add(std::string(lang));
    return candidates;
}

DesktopEntry parseDesktopEntry(std::string_view text, const std::vector<std::string>& locales)
{
    std::optional<std::string> plain;
    std::optional<std::string> localized;
    std::size_t localizedRank = locales.size();
    forEachEntryOfGroup(text, "Desktop Entry", [&](std::string_view key, std::string_view value) {
        if (key == "Name") {
            if (!plain) {
                plain = unescaped(value);
            }
            return;
        }
        if (!key.starts_with("Name[") || key.back() != ']') {
            return;
        }
        const auto tag = key.substr(5, key.size() - 6);
        const auto rank = static_cast<std::size_t>(std::find(locales.begin(), locales.end(), tag) - locales.begin());
        if (rank < localizedRank) {
            localizedRank = rank;
            localized = unescaped(value);
        }
    });
    DesktopEntry entry;
    entry.name = localized ? localized : plain;
    if (entry.name && entry.name->empty()) {
        entry.name.reset();
    }
    return entry;
}

std::optional<std::string> desktopFileId(std::string_view path)
{
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    constexpr std::string_view suffix = ".desktop";
    if (path.size() <= suffix.size() || !path.ends_with(suffix)) {
        return std::nullopt;
    }
    return std::string(path.substr(0, path.size() - suffix.size()));
}

} // namespace cc::platform::linux_backend
