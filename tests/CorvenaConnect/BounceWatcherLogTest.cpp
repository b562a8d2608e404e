// Every file the watcher drops, and every end of a stability wait, says why in a debug line
// that names the file.
#include "CorvenaConnect/BounceWatcher.h"
#include "Doubles/FakeEventStreams.h"
#include "Doubles/FakeFileWriterCheck.h"
#include "Doubles/ImmediateWorkQueue.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingLog.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using cc::BounceWatcher;
using cc::SettingsStore;
using cc::platform::FileUrl;
using cc::platform::LogCategory;
namespace ef = cc::platform::eventflags;

namespace {

constexpr std::uint32_t createdFile = ef::itemCreated | ef::itemIsFile;

// A WAV header whose RIFF size claims more than the file holds, as a broken exporter leaves it.
std::string brokenWave()
{
    std::string file = "RIFF";
    file += std::string("\x00\x00\x10\x00", 4); // 1 MiB
    file += "WAVEdata";
    file += std::string("\x04\x00\x00\x00", 4);
    return file + "abcd";
}

struct BounceWatcherLogTest : ::testing::Test {
    BounceWatcherLogTest()
    {
        session = temp.makeDir("Session").string();
        alwaysWatch = temp.makeDir("Exports").string();
        watcher.onBounceDetected = [this](const FileUrl&, const std::string&) { ++deliveries; };
    }

    void watchBoth()
    {
        settings.setAlwaysWatchPath(alwaysWatch);
        watcher.update(FileUrl::fromPath(session), alwaysWatch);
    }
    std::string write(const std::string& relative) const { return temp.writeFile(relative, "data").string(); }
    void created(const std::string& path) { ASSERT_TRUE(streams.deliver({path}, {createdFile})); }

    cc::doubles::RecordingLog log;
    cc::testsupport::TempDir temp;
    cc::doubles::ManualClock clock;
    cc::doubles::ManualMainQueue queue{clock};
    cc::doubles::FakeEventStreams streams;
    cc::doubles::InMemoryUserDefaults defaults;
    SettingsStore settings{defaults};
    cc::doubles::ImmediateWorkQueue utility;
    cc::doubles::FakeFileWriterCheck writers;
    BounceWatcher watcher{{queue, clock, streams, BounceWatcher::settingsOf(settings), &utility, &writers}};
    std::string session;
    std::string alwaysWatch;
    int deliveries = 0;
};

TEST_F(BounceWatcherLogTest, EachDropAndEachEndOfAWaitIsToldWithItsReason)
{
    struct Case {
        const char* name;
        // Makes it happen; returns the file the line must name.
        std::function<std::string(BounceWatcherLogTest&)> act;
        const char* reason;
    };
    const Case cases[] = {
        {"a file that is no audio",
         [](auto& t) {
             const auto path = t.write("Session/notes.txt");
             t.created(path);
             return path;
         },
         "not an audio file extension"},
        {"a recording in the DAW's own folder",
         [](auto& t) {
             t.watcher.update(FileUrl::fromPath(t.session), std::nullopt);
             const auto path = t.write("Session/Audio Files/take.wav");
             t.created(path);
             return path;
         },
         "in a folder the DAW keeps for itself"},
        {"a finished bounce",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.created(path);
             t.queue.advance(5);
             return path;
         },
         "is finished (4 bytes): offered"},
        {"one already offered at this size",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.created(path);
             t.queue.advance(5);
             t.created(path);
             t.queue.advance(5);
             return path;
         },
         "already offered at 4 bytes"},
        {"a file outside the folders watched now",
         [](auto& t) {
             const auto path = t.write("Exports/mix.wav");
             t.created(path);
             t.watcher.update(FileUrl::fromPath(t.session), std::nullopt);
             return path;
         },
         "outside the watched folders"},
        {"a file a writer holds",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.writers.hold(path);
             t.created(path);
             t.queue.advance(5);
             return path;
         },
         "is held back, open for writing: looked at again every 5 s"},
        {"a WAV whose header was never finished, and no writer",
         [](auto& t) {
             const auto path = t.temp.writeFile("Session/broken.wav", brokenWave()).string();
             t.created(path);
             t.queue.advance(5);
             return path;
         },
         "is held back, its header is unfinished: the RIFF size runs past the end of the file"},
        {"a file a writer holds past the ceiling",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.writers.hold(path);
             t.created(path);
             t.queue.advance(700);
             return path;
         },
         "unchanged for 600 s though still open for writing: offered anyway"},
        {"a file that is gone",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.created(path);
             std::filesystem::remove(path);
             t.queue.advance(5);
             return path;
         },
         ": gone"},
        {"a file replaced by another",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.created(path);
             t.queue.advance(0.5);
             const auto other = t.write("Session/other.tmp");
             std::filesystem::rename(other, path);
             t.queue.advance(0.5);
             return path;
         },
         "was replaced by another file: waiting again"},
        {"a source that changed at the copy",
         [](auto& t) {
             const auto path = t.write("Session/mix.wav");
             t.created(path);
             t.queue.advance(5);
             t.watcher.waitAgain(FileUrl::fromPath(path), 4);
             return path;
         },
         "changed after it was offered (source changed at copy)"},
    };
    for (const auto& c : cases) {
        log.clear();
        watcher.stop();
        std::filesystem::remove_all(temp.path() / "Session");
        std::filesystem::remove_all(temp.path() / "Exports");
        temp.makeDir("Session");
        temp.makeDir("Exports");
        watchBoth();
        const auto path = c.act(*this);
        EXPECT_TRUE(log.has(LogCategory::watch, {path, c.reason}))
            << c.name << "\n"
            << testing::PrintToString(log.texts(LogCategory::watch));
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, cc::platform::LogLevel::debug) << c.name << ": " << line.text;
        }
    }
}

// A file held back for minutes is told of when what holds it changes, not at every look.
TEST_F(BounceWatcherLogTest, WhatHoldsAFileBackIsToldWhenItChanges)
{
    watchBoth();
    const auto path = temp.writeFile("Session/broken.wav", brokenWave()).string();
    writers.hold(path);
    created(path);
    queue.advance(60);
    writers.release(path);
    queue.advance(60);
    std::vector<std::string> held;
    for (const auto& line : log.texts(LogCategory::watch)) {
        if (line.find("held back") != std::string::npos) {
            held.push_back(line);
        }
    }
    ASSERT_EQ(held.size(), 2U) << testing::PrintToString(log.texts(LogCategory::watch));
    EXPECT_NE(held[0].find("open for writing"), std::string::npos) << held[0];
    EXPECT_NE(held[1].find("its header is unfinished: the RIFF size"), std::string::npos) << held[1];
    EXPECT_EQ(deliveries, 0);
}

// A burst the DAW writes into its own folders gives one line per reason, however many files.
TEST_F(BounceWatcherLogTest, ABurstOfDroppedFilesIsToldInOneLinePerReason)
{
    watchBoth();
    log.clear();
    std::vector<std::string> peaks;
    std::vector<std::string> takes;
    for (int i = 0; i < 5'000; ++i) {
        peaks.push_back(session + "/peaks/" + std::to_string(i) + ".peak");
        takes.push_back(session + "/Audio Files/take " + std::to_string(i) + ".wav");
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        paths.push_back(peaks[i]);
        paths.push_back(takes[i]);
    }
    ASSERT_TRUE(streams.deliver(paths, std::vector<std::uint32_t>(paths.size(), createdFile)));
    const auto lines = log.texts(LogCategory::watch);
    ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "ignored 5000 files: " + peaks[0] + ", " + peaks[1] + ", " + peaks[2]
                  + " and 4997 more (not an audio file extension)");
    EXPECT_EQ(lines[1],
              "ignored 5000 files: " + takes[0] + ", " + takes[1] + ", " + takes[2]
                  + " and 4997 more (in a folder the DAW keeps for itself)");
}

} // namespace
