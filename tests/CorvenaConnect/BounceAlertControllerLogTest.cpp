// Each prompt shown and how it was answered, and each copy with its result and time, are told
// in debug lines that name the file.
#include "CorvenaConnect/BounceAlertController.h"

#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/ManualWorkQueue.h"
#include "Doubles/RecordingLog.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Doubles/ScriptedUser.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using cc::platform::FileUrl;
using cc::platform::LogCategory;
namespace fs = std::filesystem;

namespace {

TEST(BounceAlertControllerLog, PromptsTheirAnswersAndCopiesAreTold)
{
    struct Case {
        const char* button;
        std::vector<std::vector<std::string>> promptLines; // parts of each expected prompt line
        std::vector<std::string> copyLine; // parts of the copy line; empty: none
        std::string lastCopy; // how the status tells the copy began
        bool removeDestination = false;
    };
    const std::string arrow = " \u2192 ";
    cc::testsupport::TempDir temp;
    const auto masters = temp.makeDir("Masters").string();
    const Case cases[] = {
        {"Add",
         {{"prompt shown for ", "(1 more waiting)"}, {"answered \"Add\" with destination " + masters}},
         {arrow + masters + "/", ": copied in ", " ms"},
         "copied"},
        {"Add",
         {{"answered \"Add\" with destination " + masters}},
         {arrow + masters + "/", ": failed: "},
         "failed: ",
         true},
        {"Add All (2)",
         {{"answered \"Add All (2)\" with destination " + masters}},
         {"batch" + arrow + masters, "2 of 2 copied"},
         "2 of 2 copied"},
        {"Skip", {{"answered \"Skip\""}}, {}},
        {"Cancel", {{"answered \"Cancel\""}}, {}},
    };
    for (const auto& c : cases) {
        cc::doubles::RecordingLog log;
        cc::doubles::InMemoryUserDefaults defaults;
        cc::SettingsStore settings{defaults};
        settings.addFolder({cc::platform::Uuid::random(), "Masters", masters});
        cc::doubles::ScriptedUser user;
        cc::doubles::FakeApplication application;
        cc::doubles::RecordingUserNotifications notifications;
        cc::platform::NotificationCenter center;
        cc::doubles::ManualWorkQueue utility;
        cc::doubles::ManualClock clock;
        cc::doubles::ManualMainQueue mainQueue{clock};
        cc::doubles::FakeBundle bundle;
        cc::BounceAlertController controller(settings, user, user, application, notifications, center, utility,
                                             mainQueue, bundle);
        for (const auto& name : {"a.wav", "b.wav"}) {
            fs::remove(fs::path(masters) / name);
        }
        const auto first = temp.writeFile(std::string("Session/") + c.button + "/a.wav", "aaaa").string();
        const auto second = temp.writeFile(std::string("Session/") + c.button + "/b.wav", "bbbb").string();
        user.answerAlert({c.button, 0, 0});
        user.answerAlert({"Skip"}); // the second prompt, if any
        if (c.removeDestination) {
            user.answerAlert({"OK"}); // "Copy failed"
        }
        controller.presentBatch({{FileUrl::fromPath(first), "Session", std::nullopt},
                                 {FileUrl::fromPath(second), "Session", std::nullopt}});
        if (c.removeDestination) {
            fs::remove_all(masters);
        }
        while (utility.runAll() + mainQueue.runUntilIdle() > 0) {
        }
        temp.makeDir("Masters");

        const auto prompts = log.texts(LogCategory::prompt);
        for (const auto& parts : c.promptLines) {
            auto withPath = parts;
            withPath.push_back(first);
            EXPECT_TRUE(log.has(LogCategory::prompt, withPath)) << c.button << "\n" << testing::PrintToString(prompts);
        }
        const auto copies = log.texts(LogCategory::copy);
        if (c.copyLine.empty()) {
            EXPECT_TRUE(copies.empty()) << c.button << "\n" << testing::PrintToString(copies);
        } else {
            EXPECT_TRUE(log.has(LogCategory::copy, c.copyLine)) << c.button << "\n" << testing::PrintToString(copies);
            ASSERT_TRUE(controller.lastCopy()) << c.button;
            EXPECT_EQ(controller.lastCopy()->result.substr(0, c.lastCopy.size()), c.lastCopy) << c.button;
        }
    }
}

} // namespace
