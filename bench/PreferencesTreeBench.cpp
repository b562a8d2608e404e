// The preferences window's content for 500 destination folders (half of them gone from
// disk): building the view tree, which each redraw and each opening of the window does,
// against its named peer, `stat()` of the same 500 paths (the file-system check every
// redraw must make anyway). Alternating in the same run; prints the medians and the ratio.
// Goal: the tree at most 8x the stat() calls (3.1x when written); exits 1 when it is missed.
#include "BenchSupport.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/PreferencesView.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "CorvenaConnect/SettingsStore.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;
namespace platform = cc::platform;
using Clock = std::chrono::steady_clock;

namespace {

// Nothing is queued or looked up: only the tree is measured.
class IdleMainQueue final : public platform::MainQueue {
public:
    void async(platform::Job) override {}
    void asyncAfter(double, platform::Job) override {}
    std::unique_ptr<platform::RepeatingTimer> scheduleRepeating(double, platform::Job) override { return nullptr; }
};
// Runs each job at once: the answers of the looks at the folders, here made on the spot.
class ImmediateMainQueue final : public platform::MainQueue {
public:
    void async(platform::Job job) override { job(); }
    void asyncAfter(double, platform::Job) override {}
    std::unique_ptr<platform::RepeatingTimer> scheduleRepeating(double, platform::Job) override { return nullptr; }
};
class IdleWorkQueue final : public platform::WorkQueue {
public:
    void async(platform::Job) override {}
};
class NoApplications final : public platform::Workspace {
public:
    std::vector<platform::RunningApplication> runningApplications() const override { return {}; }
    Token addObserver(platform::WorkspaceNotification, platform::Job) override { return 0; }
    void removeObserver(Token) override {}
};
class NoStreams final : public platform::EventStreamFactory {
public:
    std::unique_ptr<platform::EventStream> create(const std::vector<std::string>&, double, std::uint32_t,
                                                  platform::EventCallback) override
    {
        return nullptr;
    }
};
class MemoryDefaults final : public platform::UserDefaults {
public:
    std::optional<std::string> data(const std::string& key) const override { return find(key); }
    void setData(const std::string& key, const std::string& bytes) override { values_[key] = bytes; }
    std::optional<std::string> string(const std::string&) const override { return std::nullopt; }
    void setString(const std::string&, const std::string&) override {}
    std::optional<platform::Date> date(const std::string&) const override { return std::nullopt; }
    void setDate(const std::string&, platform::Date) override {}
    std::optional<std::string> keepCopy() override { return std::nullopt; }

private:
    std::optional<std::string> find(const std::string& key) const
    {
        const auto it = values_.find(key);
        return it == values_.end() ? std::nullopt : std::optional(it->second);
    }
    std::map<std::string, std::string> values_;
};
class NoLoginItem final : public platform::LoginItem {
public:
    bool isEnabled() const override { return false; }
    bool registerItem() override { return false; }
    bool unregisterItem() override { return false; }
};
class NoPanels final : public platform::OpenPanelPresenter {
public:
    platform::OpenPanelResult runModal(const platform::OpenPanelOptions&) override { return {}; }
};
class NoShortcutSettings final : public platform::KeyboardShortcutSettings {
public:
    bool open() override { return false; }
    std::string setUpSentence() const override { return {}; }
    std::string commandToBind() const override { return {}; }
};
class NoApplication final : public platform::Application {
public:
    void setDelegate(platform::ApplicationDelegate*) override {}
    void setActivationPolicy(platform::ActivationPolicy) override {}
    int run() override { return 0; }
    void terminate() override {}
    void activateIgnoringOtherApps() override {}
    bool setApplicationIconImage(const std::string&) override { return false; }
    void setServicesProvider(platform::ServicesProvider*) override {}
};

std::size_t nodeCount(const platform::ViewNode& node)
{
    std::size_t count = 1;
    for (const auto& child : node.children) {
        count += nodeCount(child);
    }
    return count;
}

} // namespace

int main()
{
    const auto base = fs::temp_directory_path() / ("preferences-tree-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    const auto home = base / "home";
    std::vector<cc::CorvenaFolder> folders;
    for (int i = 0; i < 500; ++i) {
        const auto path = home / "Dropbox" / ("Folder " + std::to_string(i));
        if (i % 2 == 0) {
            fs::create_directories(path);
        }
        folders.push_back({platform::Uuid::random(), path.filename().string(), path.string()});
    }

    MemoryDefaults defaults;
    IdleMainQueue mainQueue;
    IdleWorkQueue workQueue;
    NoApplications workspace;
    NoStreams streams;
    NoLoginItem loginItem;
    NoPanels panels;
    NoShortcutSettings shortcuts;
    NoApplication application;
    cc::SettingsStore store(defaults);
    store.setCorvenaFolders(folders);
    store.setAlwaysWatchPath((home / "Exports").string());
    cc::SessionTracker tracker(mainQueue, workQueue, workspace, [](const auto&) { return std::nullopt; });
    platform::SystemClock clock;
    cc::BounceWatcher watcher({mainQueue, clock, streams, cc::BounceWatcher::settingsOf(store)});
    cc::SessionTrackerObservable bridge(tracker, mainQueue);
    // Each redraw looks at every folder again; here each look runs at once on this thread and
    // answers at once, so that a build includes the file-system checks it starts.
    ImmediateMainQueue answers;
    cc::PreferencesView view({store, bridge, tracker, watcher, loginItem, panels, shortcuts, application, answers,
                              home.string(), [](platform::Job look) { look(); }},
                             {});

    const auto buildMs = [&view](std::size_t& nodes) {
        const auto begin = Clock::now();
        const auto tree = view.body();
        const auto end = Clock::now();
        nodes = nodeCount(tree);
        return std::chrono::duration<double, std::milli>(end - begin).count();
    };
    const auto statMs = [&folders](int& found) {
        const auto begin = Clock::now();
        found = 0;
        for (const auto& folder : folders) {
            struct stat info {};
            found += stat(folder.path.c_str(), &info) == 0;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    };

    constexpr int rounds = 41;
    std::vector<double> ours, theirs;
    std::size_t nodes = 0;
    int found = 0;
    buildMs(nodes); // warm the caches for both
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours.push_back(buildMs(nodes));
            theirs.push_back(statMs(found));
        } else {
            theirs.push_back(statMs(found));
            ours.push_back(buildMs(nodes));
        }
    }
    fs::remove_all(base);

    const double oursMs = bench::median(ours);
    const double theirsMs = bench::median(theirs);
    std::printf("Preferences window content, 500 folders (%d present), %zu nodes, median of %d rounds\n", found, nodes,
                rounds);
    std::printf("  view tree (body)        %8.3f ms\n", oursMs);
    std::printf("  stat() of the 500 paths %8.3f ms\n", theirsMs);
    bench::Goals goals;
    goals.atMost("view tree / stat() of its paths", oursMs / std::max(0.0001, theirsMs), 8.0, "x");
    return goals.result();
}
