// The playlist service with the real dialogs: the name prompt and the progress window as the
// user meets them, real copies on worker threads, and a stand-in for xdg-open.
#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/FakeApplication.h"
#include "Doubles/FakePasteboard.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/RecordingUserNotifications.h"
#include "Support/TempDir.h"
#include "Platform/Linux/Desktop/QtAlertPresenter.h"
#include "Platform/Linux/Desktop/QtProgressPresenter.h"
#include "Platform/Linux/Desktop/XdgUrlOpener.h"
#include "Platform/Linux/QtMainQueue.h"
#include "Platform/Portable/ThreadPool.h"
#include "Support/ModalDialogDriver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

using cc::ServiceProvider;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using testing::ElementsAre;
namespace fs = std::filesystem;
namespace linux_backend = cc::platform::linux_backend;

namespace {

void pressReturn(QWidget* target)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

struct RealDialogs : testing::Test {
    RealDialogs()
    {
        settings.setProjectsRootPath(temp.makeDir("Projects").string());
        const auto script =
            temp.writeFile("bin/open-url", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/opened\"\n");
        fs::permissions(script, fs::perms::owner_all);
        opener = std::make_unique<linux_backend::XdgUrlOpener>(script.string());
        for (int i = 1; i <= 4; ++i) {
            sources.push_back(temp.writeFile("Mixes/take " + std::to_string(i) + ".wav",
                                             std::string(64 * 1024, static_cast<char>('0' + i)))
                                  .string());
        }
    }

    ServiceProvider provider(ServiceProvider::CopyFile copyFile = &ServiceProvider::copyWithoutReplacing)
    {
        ServiceProvider::Components parts{
            [this]() -> cc::SettingsStore& { return settings; },
            []() -> cc::BounceAlertController& { throw std::logic_error("not used by the playlist service"); },
            alerts,
            application,
            center,
            notifications,
            *opener,
            progress,
            pool,
            mainQueue,
            "https://app.corvena.test",
        };
        parts.copyFile = std::move(copyFile);
        return ServiceProvider(std::move(parts));
    }

    std::optional<std::string> create(ServiceProvider& service, const std::vector<std::string>& selection)
    {
        std::optional<std::string> error;
        service.createCorvenaPlaylist(cc::doubles::FakePasteboard(selection), "", error);
        return error;
    }

    std::string projects() const { return (temp.path() / "Projects").string(); }

    cc::testsupport::TempDir temp;
    cc::doubles::InMemoryUserDefaults defaults;
    cc::SettingsStore settings{defaults};
    linux_backend::QtAlertPresenter alerts;
    linux_backend::QtProgressPresenter progress;
    cc::doubles::FakeApplication application;
    cc::platform::NotificationCenter center;
    cc::doubles::RecordingUserNotifications notifications;
    std::unique_ptr<linux_backend::XdgUrlOpener> opener;
    cc::platform::ThreadPool pool{2};
    cc::platform::linux_backend::QtMainQueue mainQueue;
    std::vector<std::string> sources;
};

} // namespace

TEST_F(RealDialogs, ReturnInThePromptCreatesThePlaylistUnderTheSelectedDefaultName)
{
    QString selected;
    bool focused = false;
    cc::testsupport::ModalDialogDriver prompt(cc::testsupport::actOn<QMessageBox>([&](QMessageBox& box) {
        auto* field = box.findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        for (int i = 0; i < 200 && (QApplication::focusWidget() != field || !field->hasSelectedText()); ++i) {
            QApplication::processEvents();
        }
        focused = QApplication::focusWidget() == field;
        selected = field->selectedText();
        pressReturn(field);
    }));
    auto service = provider();
    EXPECT_EQ(create(service, {(temp.path() / "Mixes").string()}), std::nullopt);

    EXPECT_TRUE(prompt.acted());
    EXPECT_TRUE(focused);
    EXPECT_EQ(selected, QStringLiteral("Mixes"));
    EXPECT_EQ(entryNames(projects() + "/Mixes").size(), 4U);
    for (const auto& source : sources) {
        EXPECT_TRUE(readFile(projects() + "/Mixes/" + fs::path(source).filename().string()) == readFile(source));
    }
    EXPECT_EQ(readFile(temp.path() / "bin/opened"),
              "https://app.corvena.test?prefillFolder=/mixes&title=Mixes&autoscan=1\n");
    ASSERT_EQ(notifications.requests().size(), 1U);
    EXPECT_EQ(notifications.requests()[0].body, "Mixes \u2014 4 files copied, opening browser\u2026");
}

TEST_F(RealDialogs, SlowCopiesShowTheProgressWindowWhoseCancelKeepsWhatWasCopied)
{
    // The second copy holds until the user has pressed Cancel: the copies outlast the delay.
    auto cancelPressed = std::make_shared<std::atomic<bool>>(false);
    auto slowCopy = [cancelPressed, calls = std::make_shared<std::atomic<int>>(0)](const std::string& source,
                                                                                   const std::string& destination) {
        if (++*calls == 2) {
            while (!cancelPressed->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return ServiceProvider::copyWithoutReplacing(source, destination);
    };
    cc::testsupport::ModalDialogDriver prompt(
        cc::testsupport::actOn<QMessageBox>([](QMessageBox& box) { pressReturn(&box); }));
    QString label;
    cc::testsupport::ModalDialogDriver window(cc::testsupport::actOn<QProgressDialog>([&](QProgressDialog& dialog) {
        label = dialog.labelText();
        auto* cancel = dialog.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        cancelPressed->store(true);
    }));
    auto service = provider(slowCopy);
    EXPECT_EQ(create(service, sources), std::nullopt);

    EXPECT_TRUE(window.acted());
    EXPECT_EQ(label, QString::fromUtf8("Creating Corvena playlist\nCopying 4 files to Mixes\u2026"));
    EXPECT_THAT(entryNames(projects() + "/Mixes"), ElementsAre("take 1.wav", "take 2.wav"))
        << "the copy under way is finished, no later one is started";
    EXPECT_TRUE(readFile(projects() + "/Mixes/take 2.wav") == readFile(sources[1]));
    ASSERT_EQ(notifications.requests().size(), 1U);
    EXPECT_EQ(notifications.requests()[0].body, "Mixes \u2014 2 files copied, opening browser\u2026");
}
