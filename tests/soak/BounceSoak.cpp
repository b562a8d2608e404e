// A producer's machine, compressed: runs the built app in a private desktop for a given time
// and does at random, from a seed, what a working day does to it. Stand-in DAWs (REAPER,
// Ardour, Ableton Live under Wine) start, stop and switch sessions; renders of many sizes
// appear in the session folder and the always-watch folder, written in one go, in chunks with
// the file held open, by a "remote" writer that closes it between chunks and fills in its WAV
// header only at the end, or rewritten under the same name before they settle; non-audio files
// appear beside them; the app is stopped and continued (as across a suspend); the destination
// folder is removed, made read-only or filled up, and restored; files outside the watched
// folders are added through the file manager's helper, and made into playlists; lsof hangs
// once while a DAW starts; prompts are answered on the keyboard with Return (Add, or Add All
// when several wait), Escape (Cancel) or by closing the window. A ledger of what should happen
// is checked at every step and at the end:
//  - every finished audio file is offered exactly once (no prompt before it is finished, none
//    after it was answered);
//  - every copy is byte-identical, and no file ever stands under a final name in a destination
//    without being complete (a watcher compares each one as it appears); no temporary file is
//    left once the app is idle;
//  - one prompt at a time: never a second over the first, and the prompt's waiting line (read as
//    a screen reader reads it) counts the files waiting behind it, or is absent when none waits;
//  - the app never crashes or hangs (each prompt closes within 5 s of its key); once it has done
//    every kind of work at least once (however long that took on this machine: what follows
//    is growth, not warm-up), its resident memory grows by at most 2 % (512 KiB at least) and
//    its open descriptors by at most 10 % to the end.
// CC_SOAK_MINUTES (default 3), CC_SOAK_SEED (default 1) and CC_SOAK_MAX_MIB (largest render,
// default 200) set the run; the counts go to standard output. Not part of the default test run:
// scripts/run-soak.sh builds and runs it.
#include "e2e/AppProcess.h"
#include "e2e/HeadlessDesktop.h"
#include "e2e/ScreenReader.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <poll.h>
#include <unistd.h>

using namespace cc::e2e;
using cc::testsupport::waitUntil;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* title = "Corvena Connect";

double envNumber(const char* name, double fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtod(value, nullptr) : fallback;
}

std::uint64_t fnv1a(const std::string& bytes)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::optional<std::string> readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAt(const fs::path& path, const std::string& bytes, std::ios::openmode mode)
{
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A WAV of `dataBytes` bytes of noise; `placeholder` leaves its sizes as a renderer writes them
// first (0xFFFFFFFF), to be filled in at the end.
std::string waveBytes(std::mt19937_64& random, std::size_t dataBytes, bool placeholder)
{
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    const std::uint32_t riff = placeholder ? 0xFFFFFFFFu : static_cast<std::uint32_t>(36 + dataBytes);
    const std::uint32_t data = placeholder ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataBytes);
    std::string bytes = "RIFF" + le32(riff) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(48000)
        + le32(48000 * 4) + std::string("\x04\x00\x10\x00", 4) + "data" + le32(data);
    const std::size_t header = bytes.size();
    bytes.resize(header + dataBytes);
    for (std::size_t i = header; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// What the app's process holds: resident memory (KiB) and open descriptors.
std::pair<long, long> usage(pid_t pid)
{
    long rss = -1;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    long fds = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        ++fds;
    }
    return {rss, fds};
}

struct Counts {
    int steps = 0;
    int renders = 0;
    int nonAudio = 0;
    int prompts = 0;
    int copies = 0;
    std::uint64_t bytesCopied = 0;
    int cancelled = 0;
    int copyFailures = 0;
    int sessionSwitches = 0;
    int suspends = 0;
    int destinationFaults = 0;
    int selections = 0;
    int playlists = 0;
    int lsofHangs = 0;
    // Faults
    int lost = 0;
    int duplicated = 0;
    int partial = 0;
    int early = 0;
    int hung = 0;
    int wrongCopy = 0;
    int stacked = 0; // a prompt opened over another
    int waitingLine = 0; // a waiting line that differs from what waits
    std::size_t mostOpen = 0; // prompts open at once, at most
    std::vector<std::string> faults;
};

// Watches destination folders; every file that appears under a final name is compared with the
// copy the ledger expects under that name, at once.
class DestinationWatcher {
public:
    explicit DestinationWatcher(std::vector<fs::path> folders) : folders_(std::move(folders))
    {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~DestinationWatcher()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    void expect(const std::string& name, std::uint64_t size, std::uint64_t hash)
    {
        std::lock_guard lock(mutex_);
        expected_[name] = {size, hash};
    }
    void forget(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        expected_.erase(name);
    }
    std::vector<std::string> faults() const
    {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    int checked() const { return checked_; }

private:
    void watchAll()
    {
        for (const auto& folder : folders_) {
            if (watched_.count(folder.string()) == 0 && fs::is_directory(folder)) {
                const int wd = inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
                if (wd >= 0) {
                    watched_[folder.string()] = wd;
                    names_[wd] = folder;
                    scan(folder); // what appeared before the watch
                }
            }
        }
    }
    void scan(const fs::path& folder)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            look(entry.path());
        }
    }
    void look(const fs::path& path)
    {
        const auto name = path.filename().string();
        if (name.empty() || name[0] == '.') {
            return; // temporary copies and the filler
        }
        const auto bytes = readWhole(path);
        if (!bytes) {
            return;
        }
        std::lock_guard lock(mutex_);
        const auto expected = expected_.find(name);
        if (expected == expected_.end()) {
            faults_.push_back("unexpected file in a destination: " + path.string());
        } else if (bytes->size() != expected->second.first || fnv1a(*bytes) != expected->second.second) {
            faults_.push_back("partial or wrong file under a final name: " + path.string() + " ("
                              + std::to_string(bytes->size()) + " of " + std::to_string(expected->second.first)
                              + " bytes)");
        }
        ++checked_;
    }
    void run()
    {
        std::vector<char> buffer(64 * 1024);
        while (!stop_) {
            watchAll();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & IN_IGNORED) != 0) {
                    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
                        if (it->second == event->wd) {
                            watched_.erase(it);
                            break;
                        }
                    }
                } else if (event->len > 0 && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0) {
                    const auto folder = names_.find(event->wd);
                    if (folder != names_.end()) {
                        look(folder->second / event->name);
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::vector<fs::path> folders_;
    int fd_ = -1;
    std::map<std::string, int> watched_;
    std::map<int, fs::path> names_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected_;
    std::vector<std::string> faults_;
    std::atomic<int> checked_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A stand-in DAW with a session open, in the layout of the DAW it stands for.
struct Layout {
    const char* daw;
    std::string executable; // the stand-in's file name
    std::string argv0; // "" for its path
    // Relative to the session's folder, with the session's name for "@": the file held open,
    // the session document beside it, and where renders go.
    std::string held;
    std::string document;
    std::string renders;
};

const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> all{
        {"REAPER", "reaper", "", "@.rpp", "@.rpp", "Renders"},
        {"Ardour", "ArdourGUI", "", "interchange/@/audiofiles/Take1.wav", "@.ardour", "export"},
        {"Ableton Live under Wine", "Ableton Live 11 Suite.exe",
         "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe", "@.als", "@.als", ""},
    };
    return all;
}

std::string named(std::string pattern, const std::string& name)
{
    for (auto at = pattern.find('@'); at != std::string::npos; at = pattern.find('@', at + name.size())) {
        pattern.replace(at, 1, name);
    }
    return pattern;
}

class Soak {
public:
    Soak() : random_(static_cast<std::uint64_t>(envNumber("CC_SOAK_SEED", 1))) {}

    void run()
    {
        ASSERT_TRUE(desktop_.isReady()) << desktop_.error();
        ASSERT_TRUE(startScreenReader()) << "no accessibility bus";
        const double minutes = envNumber("CC_SOAK_MINUTES", 3);
        maxBytes_ = static_cast<std::size_t>(envNumber("CC_SOAK_MAX_MIB", 200) * 1024 * 1024);
        setUpDestinations();
        alwaysWatch_ = desktop_.home().makeDir("Music/Exports");
        projects_ = desktop_.home().makeDir("Corvena Projects");
        const std::string settings =
            R"({"corvenaFolders":[{"id":"6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F","name":"Masters","path":")"
            + masters_.string() + R"("}],"alwaysWatchPath":")" + alwaysWatch_.string() + R"(","projectsRootPath":")"
            + projects_.string() + R"("})";
        desktop_.setUserDefault("settingsStore_v1", QByteArray::fromStdString(settings));
        // The browser the playlist's link opens in: a stand-in that counts the links.
        const auto browser = desktop_.home().writeFile("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"$HOME/opened\"\n");
        fs::permissions(browser, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", (browser.parent_path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        // glibc's malloc keeps a freed large buffer for reuse once it has raised its mmap
        // threshold past it, in each thread's arena: steps of about 1 MiB as each worker thread
        // first copies, which no kind of work shows and which hid a leak of 64 KiB a copy. A
        // fixed threshold gives large buffers back when freed, so the app's resident memory
        // follows what it holds.
        setenv("MALLOC_MMAP_THRESHOLD_", "131072", 1);
        app_ = desktop_.launchApp();
        ASSERT_TRUE(waitUntilWatching(*app_, alwaysWatch_, 30s)) << "the app never watched the always-watch folder";
        pid_ = static_cast<pid_t>(app_->processId());
        DestinationWatcher watcher({masters_});
        watcher_ = &watcher;

        const auto start = Clock::now();
        const auto end = start + std::chrono::milliseconds(static_cast<long>(minutes * 60'000));
        std::optional<std::pair<long, long>> reference;
        auto lastProgress = start;
        while (Clock::now() < end && !stopped()) {
            // Once, when it is the only kind of work not yet done (so that the memory reference
            // comes early), or at the latest two fifths into the run.
            if (ownVolume_ && counts_.lsofHangs == 0
                && (missingWork() == std::vector<std::string>{"lsof hang"}
                    || Clock::now() - start > (end - start) * 2 / 5)) {
                lsofHangs();
            }
            step();
            ++counts_.steps;
            if (!reference && missingWork().empty()) {
                reference = idleUsage();
                referenceStep_ = counts_.steps;
                referenceSeconds_ = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
            }
            if (Clock::now() - lastProgress >= 60s) {
                lastProgress = Clock::now();
                const auto [rss, fds] = usage(pid_);
                std::string waiting;
                for (const auto& work : reference ? std::vector<std::string>{} : missingWork()) {
                    waiting += (waiting.empty() ? "; memory reference once done: " : ", ") + work;
                }
                std::printf(
                    "soak: %ld s: %d steps, %d renders, %d prompts, %d copies, %zu faults; %ld KiB, %ld fds%s\n",
                    static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(lastProgress - start).count()),
                    counts_.steps, counts_.renders, counts_.prompts, counts_.copies, counts_.faults.size(), rss, fds,
                    waiting.c_str());
                std::fflush(stdout);
            }
        }
        stopDaw();
        const auto last = idleUsage();
        checkNoTemporaryFiles();
        for (const auto& fault : watcher.faults()) {
            ++counts_.partial;
            fault_(fault);
        }
        watcher_ = nullptr;

        report(reference.value_or(std::pair<long, long>{-1, -1}), last, watcher.checked());
        EXPECT_FALSE(stopped()) << "the app ended during the soak";
        EXPECT_EQ(counts_.lost, 0);
        EXPECT_EQ(counts_.duplicated, 0);
        EXPECT_EQ(counts_.partial, 0);
        EXPECT_EQ(counts_.early, 0);
        EXPECT_EQ(counts_.hung, 0);
        EXPECT_EQ(counts_.wrongCopy, 0);
        EXPECT_EQ(counts_.stacked, 0);
        EXPECT_EQ(counts_.waitingLine, 0);
        if (reference) {
            EXPECT_LE(last.first, reference->first + std::max(512L, reference->first / 50))
                << "resident memory grew (KiB)";
            EXPECT_LE(last.second, reference->second + std::max(1L, reference->second / 10)) << "open descriptors grew";
        } else {
            std::string missing;
            for (const auto& work : missingWork()) {
                missing += (missing.empty() ? "" : ", ") + work;
            }
            ADD_FAILURE() << "the soak ended before the app had done every kind of work once (not yet: " << missing
                          << "), so its memory could not be compared: run it for longer";
        }
        for (const auto& fault : counts_.faults) {
            ADD_FAILURE() << fault;
        }
        stopProcess(*app_);
    }

private:
    struct Render {
        fs::path path;
        std::string bytes;
    };

    bool stopped() const { return app_->state() != QProcess::Running; }

    // The kinds of work the soak does that the app has not yet done once: each step's kind and
    // what happens within steps (a suspend, a cancelled prompt, a failed copy answered, ...).
    std::vector<std::string> missingWork() const
    {
        std::vector<std::string> missing;
        for (const auto* kind :
             {"single render", "burst", "faulty destination", "selection", "playlist", "DAW change"}) {
            if (!stepKindsDone_.contains(kind)) {
                missing.emplace_back(kind);
            }
        }
        const std::pair<const char*, int> within[] = {
            {"copy", counts_.copies},
            {"cancelled prompt", counts_.cancelled},
            {"non-audio file", counts_.nonAudio},
            {"suspend", counts_.suspends},
            {"session start", counts_.sessionSwitches},
            // Only a destination of its own can be filled or made read-only, so only then does a
            // failed copy always come; the lsof hang also needs the namespace of its own.
            {"failed copy answered", ownVolume_ ? counts_.copyFailures : 1},
            {"lsof hang", ownVolume_ ? counts_.lsofHangs : 1},
        };
        for (const auto& [kind, count] : within) {
            if (count == 0) {
                missing.emplace_back(kind);
            }
        }
        return missing;
    }
    void fault_(const std::string& text) { counts_.faults.push_back(text); }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    void setUpDestinations()
    {
        // As root in a mount namespace of its own (CC_SOAK_OWN_MOUNTS, set by scripts/run-soak.sh),
        // the destination lives on a small file system of its own, so that it can be filled up
        // and made read-only.
        const auto volume = desktop_.home().makeDir("Cloud");
        if (geteuid() == 0 && envNumber("CC_SOAK_OWN_MOUNTS", 0) == 1
            && ::mount("soak", volume.c_str(), "tmpfs", 0, "size=640m,mode=0755") == 0) {
            ownVolume_ = true;
        }
        volume_ = volume;
        masters_ = volume / "Masters";
        fs::create_directories(masters_);
    }

    std::pair<long, long> idleUsage()
    {
        waitForQuiet(3s);
        return usage(pid_);
    }

    // Waits until no window of the app shows for `quiet`; a window that shows meanwhile is an
    // offer nobody expected (a duplicate), answered with Escape.
    void waitForQuiet(std::chrono::milliseconds quiet)
    {
        const auto until = Clock::now() + quiet;
        while (Clock::now() < until) {
            const auto open = desktop_.windowsTitled(title);
            if (!open.empty()) {
                ++counts_.duplicated;
                fault_("a prompt showed that no new file explains (offered twice?)");
                answer(open.back(), "Escape");
                continue;
            }
            waitUntil([] { return false; }, 200ms);
        }
    }

    // The ledger's reader: the app's prompts are read as a screen reader reads them.
    bool startScreenReader()
    {
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        reader_ = std::make_unique<ScreenReader>(desktop_);
        return reader_->ready();
    }

    // Counts the prompts open at once; more than one is a fault.
    void noteOpen(std::size_t open)
    {
        counts_.mostOpen = std::max(counts_.mostOpen, open);
        if (open > 1) {
            ++counts_.stacked;
            fault_(std::to_string(open) + " prompts open at once");
        }
    }

    // The open bounce prompt, as the reader finds it: the only one, naming `file` (when given)
    // with `waiting` counted behind it, or no waiting line when none waits. Files finishing
    // together reach the queue over a poll round or two: the line may change until it fits.
    void checkPrompt(const std::optional<std::string>& file, int waiting)
    {
        const std::string line = "\n\n+ " + std::to_string(waiting) + " more waiting";
        std::vector<std::string> texts;
        const auto fits = [&](const std::string& text) {
            const bool named = !file || text.rfind(*file + "\nfrom ", 0) == 0;
            const bool counted = waiting >= 1
                ? text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0
                : text.find("more waiting") == std::string::npos;
            return named && counted;
        };
        const bool fit = waitUntil(
            [&] {
                texts.clear();
                for (const auto& name : namesOf(reader_->read(title), "label")) {
                    if (name.find("\nfrom ") != std::string::npos) {
                        texts.push_back(name);
                    }
                }
                return texts.size() == 1 && fits(texts[0]);
            },
            10s);
        if (texts.size() > 1) {
            noteOpen(texts.size());
        } else if (!fit) {
            ++counts_.waitingLine;
            fault_("the prompt for " + file.value_or("a burst") + " with " + std::to_string(waiting)
                   + " waiting reads \"" + (texts.empty() ? std::string("nothing") : texts[0]) + "\"");
        }
    }

    std::optional<std::string> waitForPrompt(std::chrono::milliseconds timeout)
    {
        std::optional<std::string> prompt;
        waitUntil(
            [&] {
                const auto open = desktop_.windowsTitled(title);
                noteOpen(open.size());
                if (!open.empty()) {
                    prompt = open.back();
                }
                return prompt.has_value() || stopped();
            },
            timeout);
        return prompt;
    }

    // Types `key` into the window; true when it closed within 5 s.
    bool answer(const std::string& window, const std::string& key)
    {
        if (!desktop_.pressKey(window, key)) {
            desktop_.pressKey(window, key);
        }
        const auto gone = [&] {
            const auto open = desktop_.windowsTitled(title);
            return std::find(open.begin(), open.end(), window) == open.end();
        };
        if (waitUntil(gone, 5s)) {
            return true;
        }
        ++counts_.hung;
        fault_("a window stayed open 5 s after " + key);
        desktop_.pressKey(window, "Escape");
        waitUntil(gone, 10s);
        return false;
    }

    // Where a render goes: the open session's render folder, or the always-watch folder.
    fs::path renderFolder()
    {
        if (daw_ && sessionWatched_ && chance(0.6)) {
            return sessionRenders_;
        }
        return alwaysWatch_;
    }

    std::string nextName(const char* extension) { return "Render " + std::to_string(++serial_) + extension; }

    std::size_t renderSize()
    {
        // Mostly small; now and then large, up to the largest allowed.
        const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
        std::size_t bytes = 0;
        if (roll < 0.6) {
            bytes = static_cast<std::size_t>(pick(1, 512)) * 1024;
        } else if (roll < 0.95) {
            bytes = static_cast<std::size_t>(pick(1, 24)) * 1024 * 1024;
        } else {
            bytes = static_cast<std::size_t>(pick(24, 200)) * 1024 * 1024;
        }
        return std::min(bytes, std::max<std::size_t>(maxBytes_, 1024));
    }

    // Writes one render by one of the patterns; checks that no prompt shows before it is done.
    Render writeRender(const fs::path& folder, bool suspendMeanwhile)
    {
        Render render;
        const int pattern = pick(0, 3);
        const bool wave = pattern == 2 || chance(0.7);
        render.path = folder / nextName(wave ? ".wav" : (chance(0.5) ? ".aiff" : ".flac"));
        const std::size_t size = renderSize();
        render.bytes = waveBytes(random_, size, false);
        if (!wave) {
            render.bytes.replace(0, 4, "DATA"); // no header that tells anything
        }
        if (suspendMeanwhile) {
            ::kill(pid_, SIGSTOP);
            ++counts_.suspends;
        }
        const auto earlyPrompt = [&] {
            if (!desktop_.windowsTitled(title).empty()) {
                ++counts_.early;
                fault_("prompted before " + render.path.filename().string() + " was finished");
            }
        };
        switch (pattern) {
        case 0: // in one go
            writeAt(render.path, render.bytes, std::ios::trunc);
            break;
        case 1: { // in chunks, held open, with pauses longer than the stability wait
            std::ofstream out(render.path, std::ios::binary | std::ios::trunc);
            const int chunks = pick(2, 4);
            for (int i = 0; i < chunks; ++i) {
                const std::size_t from =
                    render.bytes.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(chunks);
                const std::size_t to =
                    render.bytes.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(chunks);
                out.write(render.bytes.data() + from, static_cast<std::streamsize>(to - from));
                out.flush();
                if (i + 1 < chunks) {
                    waitUntil([] { return false; }, std::chrono::milliseconds(pick(1200, 2500)));
                    if (!suspendMeanwhile) {
                        earlyPrompt();
                    }
                }
            }
            break;
        }
        case 2: { // a writer the app cannot see: closes between chunks, header filled in last
            std::string placeholder = render.bytes.substr(0, 44);
            placeholder.replace(4, 4, "\xff\xff\xff\xff");
            placeholder.replace(40, 4, "\xff\xff\xff\xff");
            writeAt(render.path, placeholder, std::ios::trunc);
            const int chunks = pick(2, 4);
            for (int i = 0; i < chunks; ++i) {
                const std::size_t body = render.bytes.size() - 44;
                const std::size_t from = 44 + body * static_cast<std::size_t>(i) / static_cast<std::size_t>(chunks);
                const std::size_t to = 44 + body * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(chunks);
                writeAt(render.path, render.bytes.substr(from, to - from), std::ios::app);
                waitUntil([] { return false; }, std::chrono::milliseconds(pick(1200, 2500)));
                if (!suspendMeanwhile) {
                    earlyPrompt();
                }
            }
            std::fstream patch(render.path, std::ios::binary | std::ios::in | std::ios::out);
            patch.write(render.bytes.data(), 44);
            break;
        }
        default: { // rewritten under the same name before it settled
            writeAt(render.path, waveBytes(random_, std::min<std::size_t>(size, 64 * 1024), false), std::ios::trunc);
            waitUntil([] { return false; }, std::chrono::milliseconds(pick(100, 600)));
            writeAt(render.path, render.bytes, std::ios::trunc);
            break;
        }
        }
        if (suspendMeanwhile) {
            waitUntil([] { return false; }, std::chrono::milliseconds(pick(500, 4000)));
            ::kill(pid_, SIGCONT);
        }
        ++counts_.renders;
        return render;
    }

    void expectCopy(const Render& render)
    {
        watcher_->expect(render.path.filename().string(), render.bytes.size(), fnv1a(render.bytes));
    }

    // Waits for the copy of `render` and compares it; removes both afterwards (disk space).
    void checkCopied(const Render& render)
    {
        const auto copy = masters_ / render.path.filename();
        const auto timeout = 30s + std::chrono::seconds(render.bytes.size() >> 25);
        if (!waitUntil([&] { return fs::exists(copy); }, timeout)) {
            ++counts_.lost;
            fault_("no copy of " + render.path.filename().string());
            return;
        }
        const auto bytes = readWhole(copy);
        if (!bytes || *bytes != render.bytes) {
            ++counts_.wrongCopy;
            fault_("the copy of " + render.path.filename().string() + " differs from it");
        }
        ++counts_.copies;
        counts_.bytesCopied += render.bytes.size();
    }

    void cleanUp(const std::vector<Render>& renders)
    {
        for (const auto& render : renders) {
            std::error_code ignored;
            fs::remove(masters_ / render.path.filename(), ignored);
            watcher_->forget(render.path.filename().string());
            fs::remove(render.path, ignored);
        }
    }

    // One render (with a non-audio file beside it now and then), answered at random.
    void singleRender()
    {
        const auto folder = renderFolder();
        if (chance(0.3)) {
            writeAt(folder / (nextName(chance(0.5) ? ".txt" : ".wav.part")), std::string(4096, 'n'), std::ios::trunc);
            ++counts_.nonAudio;
        }
        const bool suspend = chance(0.12);
        const auto render = writeRender(folder, suspend);
        const auto prompt = waitForPrompt(30s + std::chrono::seconds(render.bytes.size() >> 24));
        if (!prompt) {
            ++counts_.lost;
            fault_("no prompt for " + render.path.string());
            return;
        }
        ++counts_.prompts;
        checkPrompt(render.path.filename().string(), 0);
        const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
        const std::string key = roll < 0.7 ? "Return" : roll < 0.9 ? "Escape" : "alt+F4";
        if (key == "Return") {
            expectCopy(render);
        }
        if (!answer(*prompt, key)) {
            return;
        }
        if (key == "Return") {
            checkCopied(render);
        } else {
            ++counts_.cancelled;
        }
        waitForQuiet(2500ms);
        if (key != "Return" && fs::exists(masters_ / render.path.filename())) {
            ++counts_.wrongCopy;
            fault_("copied after " + key + ": " + render.path.filename().string());
        }
        cleanUp({render});
    }

    // Several renders finishing together, all answered with Return (Add, or Add All).
    void burst()
    {
        const auto folder = renderFolder();
        std::vector<Render> renders;
        const int count = pick(2, 4);
        for (int i = 0; i < count; ++i) {
            Render render;
            render.path = folder / nextName(".wav");
            render.bytes = waveBytes(random_, static_cast<std::size_t>(pick(1, 256)) * 1024, false);
            expectCopy(render);
            renders.push_back(std::move(render));
        }
        for (const auto& render : renders) {
            writeAt(render.path, render.bytes, std::ios::trunc);
            ++counts_.renders;
        }
        const auto allCopied = [&] {
            return std::all_of(renders.begin(), renders.end(),
                               [&](const Render& r) { return fs::exists(masters_ / r.path.filename()); });
        };
        int prompts = 0;
        while (!allCopied() && prompts <= count) {
            const auto prompt = waitForPrompt(30s);
            if (!prompt) {
                break;
            }
            ++prompts;
            ++counts_.prompts;
            if (prompts == 1) {
                checkPrompt(std::nullopt, count - 1);
            }
            if (!answer(*prompt, "Return")) {
                break;
            }
            waitUntil(allCopied, 1500ms);
        }
        if (prompts > count) {
            ++counts_.duplicated;
            fault_("more prompts than files in a burst");
        }
        for (const auto& render : renders) {
            checkCopied(render);
        }
        waitForQuiet(2500ms);
        cleanUp(renders);
    }

    // The destination folder fails the next copy: removed, read-only or full; then restored.
    void faultyDestination()
    {
        const int kind = ownVolume_ ? pick(0, 2) : 0;
        const auto away = volume_ / "Masters.away";
        const auto filler = volume_ / ".filler";
        if (kind == 0) {
            fs::rename(masters_, away);
        } else if (kind == 1) {
            if (::mount(nullptr, volume_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return;
            }
        } else {
            // Fill the volume to its last page.
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const std::string block(1 << 20, 'f');
            for (const std::size_t size : {block.size(), std::size_t{4096}}) {
                while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
                }
            }
            ::close(fd);
        }
        ++counts_.destinationFaults;
        const auto folder = renderFolder();
        Render render;
        render.path = folder / nextName(".wav");
        render.bytes = waveBytes(random_, static_cast<std::size_t>(pick(64, 4096)) * 1024, false);
        writeAt(render.path, render.bytes, std::ios::trunc);
        ++counts_.renders;
        const auto prompt = waitForPrompt(30s);
        if (!prompt) {
            ++counts_.lost;
            fault_("no prompt for " + render.path.string());
        } else {
            ++counts_.prompts;
            checkPrompt(render.path.filename().string(), 0);
            if (answer(*prompt, "Return")) {
                // The copy fails and says so (or, for a removed folder, may make it again).
                if (const auto alert = waitForPrompt(20s)) {
                    ++counts_.copyFailures;
                    answer(*alert, "Return");
                }
            }
        }
        waitForQuiet(2000ms);
        if (kind == 0) {
            if (fs::exists(masters_)) {
                // Made again by the copy: then it must hold the whole file.
                const auto copy = masters_ / render.path.filename();
                if (fs::exists(copy) && readWhole(copy) != render.bytes) {
                    ++counts_.partial;
                    fault_("partial copy into a folder made again: " + copy.string());
                }
                fs::remove_all(masters_);
            }
            fs::rename(away, masters_);
        } else if (kind == 1) {
            ::mount(nullptr, volume_.c_str(), nullptr, MS_REMOUNT, nullptr);
        } else {
            fs::remove(filler);
        }
        const auto copy = masters_ / render.path.filename();
        if (fs::exists(copy)) {
            ++counts_.partial;
            fault_("a copy stands under its final name after a failed copy: " + copy.string());
        }
        std::error_code ignored;
        fs::remove(render.path, ignored);
    }

    // The file manager's "Create Corvena Playlist" on a few files: the name prompt answered
    // with Return (Create) or Escape; a new project folder holding exact copies, the link opened.
    void createPlaylist()
    {
        const auto folder = desktop_.home().makeDir("Music/Set " + std::to_string(++playlists_));
        std::vector<Render> renders;
        QStringList arguments{QStringLiteral("create-playlist")};
        for (int i = 0, count = pick(1, 3); i < count; ++i) {
            Render render;
            render.path = folder / nextName(".wav");
            render.bytes = waveBytes(random_, static_cast<std::size_t>(pick(1, 1024)) * 1024, false);
            writeAt(render.path, render.bytes, std::ios::trunc);
            arguments << QString::fromStdString(render.path.string());
            renders.push_back(std::move(render));
        }
        std::set<fs::path> before;
        for (const auto& entry : fs::directory_iterator(projects_)) {
            before.insert(entry.path());
        }
        const auto opened = [&] {
            const auto links = readWhole(desktop_.home().path() / "opened").value_or("");
            return std::count(links.begin(), links.end(), '\n');
        };
        const auto linksBefore = opened();
        const bool create = chance(0.8);
        QProcess helper;
        helper.setProcessEnvironment(desktop_.environment());
        helper.start(QStringLiteral(CC_HELPER_EXECUTABLE), arguments);
        const auto prompt = waitForPrompt(30s);
        if (!prompt) {
            ++counts_.lost;
            fault_("no name prompt for a playlist");
        } else if (answer(*prompt, create ? "Return" : "Escape")) {
            ++counts_.prompts;
        }
        if (!waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 60s)) {
            ++counts_.hung;
            fault_("the playlist helper never got its answer");
            helper.kill();
        }
        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(projects_)) {
            if (before.count(entry.path()) == 0) {
                made.push_back(entry.path());
            }
        }
        if (!create) {
            if (!made.empty()) {
                ++counts_.wrongCopy;
                fault_("a playlist was made after Escape");
            }
        } else if (made.size() != 1) {
            ++counts_.lost;
            fault_("no playlist folder after Create");
        } else {
            ++counts_.playlists;
            std::size_t files = 0;
            for (const auto& entry : fs::directory_iterator(made[0])) {
                ++files;
                const auto original = std::find_if(renders.begin(), renders.end(), [&](const Render& r) {
                    return r.path.filename() == entry.path().filename();
                });
                if (original == renders.end() || readWhole(entry.path()) != original->bytes) {
                    ++counts_.wrongCopy;
                    fault_("the playlist holds a file that is not an exact copy: " + entry.path().string());
                }
            }
            if (files != renders.size()) {
                ++counts_.lost;
                fault_("the playlist holds " + std::to_string(files) + " of " + std::to_string(renders.size())
                       + " files");
            }
            if (!waitUntil([&] { return opened() > linksBefore; }, 10s)) {
                fault_("the playlist's link was not opened");
            }
            fs::remove_all(made[0]);
        }
        waitForQuiet(2000ms);
        fs::remove_all(folder);
    }

    void startDaw(bool wait = true)
    {
        const auto& layout = layouts()[static_cast<std::size_t>(pick(0, static_cast<int>(layouts().size()) - 1))];
        const std::string name = "Song " + std::to_string(++sessions_);
        const auto session = desktop_.home().makeDir("Projects/" + std::string(layout.daw) + "/" + name);
        const auto held = session / named(layout.held, name);
        fs::create_directories(held.parent_path());
        writeAt(held, "data", std::ios::trunc);
        writeAt(session / named(layout.document, name), "<REAPER_PROJECT\n>\n", std::ios::trunc);
        sessionRenders_ = layout.renders.empty() ? session : session / layout.renders;
        fs::create_directories(sessionRenders_);
        if (standIns_.count(layout.executable) == 0) {
            standIns_[layout.executable] = cc::testsupport::dawStandIn(desktop_.home().path(), layout.executable);
        }
        const auto& executable = standIns_[layout.executable];
        daw_.emplace("/bin/bash",
                     std::vector<std::string>{"-c", "exec 3<\"$1\"; exec -a \"$2\" \"$0\" 100000", executable,
                                              held.string(), layout.argv0.empty() ? executable : layout.argv0});
        if (!daw_->waitUntilOpen(3, held.string())) {
            fault_(std::string("the stand-in for ") + layout.daw + " did not start");
            daw_.reset();
            return;
        }
        ++counts_.sessionSwitches;
        if (!wait) {
            return;
        }
        sessionWatched_ = waitUntilWatching(*app_, sessionRenders_, 45s);
        if (!sessionWatched_) {
            ++counts_.lost;
            fault_(std::string("the session of ") + layout.daw + " was never watched");
            stopDaw();
        }
    }

    // lsof hangs (until the app gives up on it) while a DAW starts: prompts go on meanwhile,
    // and the session is found once lsof answers again.
    void lsofHangs()
    {
        const fs::path lsof = fs::exists("/usr/sbin/lsof") ? "/usr/sbin/lsof" : "/usr/bin/lsof";
        const auto hanging = desktop_.home().path() / "bin" / "hanging-lsof";
        fs::create_directories(hanging.parent_path());
        writeAt(hanging, "#!/bin/sh\nexec sleep 3600\n", std::ios::trunc);
        fs::permissions(hanging, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        if (::mount(hanging.c_str(), lsof.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return;
        }
        ++counts_.lsofHangs;
        stopDaw();
        const auto hungSince = Clock::now();
        startDaw(false);
        while (Clock::now() - hungSince < 25s && !stopped()) {
            singleRender();
        }
        ::umount2(lsof.c_str(), MNT_DETACH);
        if (daw_) {
            sessionWatched_ = waitUntilWatching(*app_, sessionRenders_, 90s);
            if (!sessionWatched_) {
                ++counts_.lost;
                fault_("the session was not found after lsof answered again");
                stopDaw();
            }
        }
    }

    // The file manager's "Add to Corvena" on files outside the watched folders: one prompt for
    // them all (Add All), answered with Return or Escape.
    void addSelection()
    {
        const auto folder = desktop_.home().makeDir("Music/Picked");
        std::vector<Render> renders;
        const int count = pick(1, 3);
        QStringList arguments{QStringLiteral("add-to")};
        for (int i = 0; i < count; ++i) {
            Render render;
            render.path = folder / nextName(".wav");
            render.bytes = waveBytes(random_, static_cast<std::size_t>(pick(1, 2048)) * 1024, false);
            writeAt(render.path, render.bytes, std::ios::trunc);
            arguments << QString::fromStdString(render.path.string());
            renders.push_back(std::move(render));
        }
        ++counts_.selections;
        const bool add = chance(0.75);
        if (add) {
            for (const auto& render : renders) {
                expectCopy(render);
            }
        }
        QProcess helper;
        helper.setProcessEnvironment(desktop_.environment());
        helper.start(QStringLiteral(CC_HELPER_EXECUTABLE), arguments);
        const auto prompt = waitForPrompt(30s);
        if (!prompt) {
            ++counts_.lost;
            fault_("no prompt for a selection of " + std::to_string(count));
        } else {
            ++counts_.prompts;
            checkPrompt(renders.front().path.filename().string(), count - 1);
            if (answer(*prompt, add ? "Return" : "Escape")) {
                if (add) {
                    for (const auto& render : renders) {
                        checkCopied(render);
                    }
                } else {
                    ++counts_.cancelled;
                }
            }
        }
        waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 30s);
        waitForQuiet(2500ms);
        if (!add) {
            for (const auto& render : renders) {
                if (fs::exists(masters_ / render.path.filename())) {
                    ++counts_.wrongCopy;
                    fault_("copied after Escape: " + render.path.filename().string());
                }
            }
        }
        cleanUp(renders);
    }

    void stopDaw()
    {
        if (!daw_) {
            return;
        }
        daw_->kill();
        daw_.reset();
        sessionWatched_ = false;
        if (!waitUntil([&] { return !inotifyWatchOn(*app_, sessionRenders_); }, 45s)) {
            fault_("still watching a session after its DAW quit");
        }
    }

    void step()
    {
        // The first steps do each kind of step once, so that the memory reference (taken once
        // every kind of work was done, see missingWork) comes early.
        static constexpr double firstRolls[] = {0.87, 0.6, 0.7, 0.8, 0.86, 0.1};
        const double roll = counts_.steps < static_cast<int>(std::size(firstRolls))
            ? firstRolls[counts_.steps]
            : std::uniform_real_distribution<double>(0, 1)(random_);
        if (roll < 0.55) {
            stepKindsDone_.insert("single render");
            singleRender();
        } else if (roll < 0.68) {
            stepKindsDone_.insert("burst");
            burst();
        } else if (roll < 0.78) {
            stepKindsDone_.insert("faulty destination");
            faultyDestination();
        } else if (roll < 0.84) {
            stepKindsDone_.insert("selection");
            addSelection();
        } else if (roll < 0.88) {
            stepKindsDone_.insert("playlist");
            createPlaylist();
        } else {
            stepKindsDone_.insert("DAW change");
            // A DAW starts, quits, or switches to another session.
            const bool running = daw_.has_value();
            stopDaw();
            if (!running || chance(0.5)) {
                startDaw();
            }
        }
    }

    void checkNoTemporaryFiles()
    {
        waitForQuiet(3s);
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(volume_, error)) {
            const auto name = entry.path().filename().string();
            if (name.rfind(".~", 0) == 0) {
                ++counts_.partial;
                fault_("temporary file left while idle: " + entry.path().string());
            }
        }
    }

    void report(const std::pair<long, long>& first, const std::pair<long, long>& last, int destinationChecks) const
    {
        std::printf("soak: seed %.0f, %d steps, %d renders (+%d non-audio), %d prompts, %d copies (%.1f MiB), "
                    "%d cancelled, %d failed copies answered, %d session starts, %d suspends, %d destination faults, "
                    "%d selections added, %d playlists, %d lsof hangs, %d files checked as they appeared\n",
                    envNumber("CC_SOAK_SEED", 1), counts_.steps, counts_.renders, counts_.nonAudio, counts_.prompts,
                    counts_.copies, static_cast<double>(counts_.bytesCopied) / (1024.0 * 1024.0), counts_.cancelled,
                    counts_.copyFailures, counts_.sessionSwitches, counts_.suspends, counts_.destinationFaults,
                    counts_.selections, counts_.playlists, counts_.lsofHangs, destinationChecks);
        std::printf("soak: lost %d, duplicated %d, partial %d, offered early %d, hung %d, wrong copies %d, "
                    "stacked prompts %d, wrong waiting lines %d; at most %zu prompt(s) open at once\n",
                    counts_.lost, counts_.duplicated, counts_.partial, counts_.early, counts_.hung, counts_.wrongCopy,
                    counts_.stacked, counts_.waitingLine, counts_.mostOpen);
        std::printf("soak: once every kind of work was done (step %d, %ld s) %ld KiB resident, %ld descriptors; "
                    "at the end %ld KiB, %ld\n",
                    referenceStep_, referenceSeconds_, first.first, first.second, last.first, last.second);
        std::fflush(stdout);
    }

    HeadlessDesktop desktop_;
    std::unique_ptr<ScreenReader> reader_;
    std::mt19937_64 random_;
    std::size_t maxBytes_ = 0;
    fs::path volume_;
    fs::path masters_;
    fs::path alwaysWatch_;
    bool ownVolume_ = false;
    std::unique_ptr<QProcess> app_;
    pid_t pid_ = 0;
    DestinationWatcher* watcher_ = nullptr;
    std::optional<cc::testsupport::ChildProcess> daw_;
    fs::path sessionRenders_;
    bool sessionWatched_ = false;
    std::map<std::string, std::string> standIns_;
    int sessions_ = 0;
    int playlists_ = 0;
    fs::path projects_;
    int serial_ = 0;
    Counts counts_;
    std::set<std::string> stepKindsDone_;
    int referenceStep_ = -1;
    long referenceSeconds_ = -1;
};

} // namespace

TEST(BounceSoak, NothingLostDuplicatedOrPartialOverAWorkingDay)
{
    Soak soak;
    soak.run();
}
