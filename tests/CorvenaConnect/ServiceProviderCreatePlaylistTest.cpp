// The playlist service, its name prompt and the hand-off link.
#include "CorvenaConnect/ServiceProvider.h"

#include "CorvenaConnect/ServiceProviderHarness.h"
#include "Platform/Portable/OwnCopies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using cc::ServiceProvider;
using cc::doubles::FakePasteboard;
using cc::platform::AlertContent;
using cc::platform::FileUrl;
using cc::platform::TextFieldAccessory;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

constexpr const char* base = "https://app.corvena.test";

std::optional<std::string> link(const std::string& folderName, const std::string& projectName,
                                const std::string& baseAddress = base)
{
    const auto url = ServiceProvider::buildHandoffURL(FileUrl::fromPath("/home/me/Projects/" + folderName), projectName,
                                                      baseAddress);
    return url ? std::optional(url->absoluteString()) : std::nullopt;
}

} // namespace

TEST(HandoffLink, CarriesTheFolderLowerCasedTheTitleAndAutoscanEncodedAsQueryItems)
{
    struct Row {
        const char* what;
        std::string folder;
        std::string title;
        std::string base;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"the origin directly followed by the query", "My Set", "My Set", base,
         "https://app.corvena.test?prefillFolder=/my%20set&title=My%20Set&autoscan=1"},
        {"a numbered folder keeps the title without the number", "Mixes 2", "Mixes", base,
         "https://app.corvena.test?prefillFolder=/mixes%202&title=Mixes&autoscan=1"},
        {"query delimiters are encoded, the rest of what a query holds is not", "A&B=C #1 100% +?[x]",
         "!*'();:@&=+$,/?%#[]", base,
         "https://app.corvena.test?prefillFolder=/a%26b%3Dc%20%231%20100%25%20+?%5Bx%5D"
         "&title=!*'();:@%26%3D+$,/?%25%23%5B%5D&autoscan=1"},
        {"full Unicode lower-casing, UTF-8 bytes encoded", "\u00c4\u00c6\u03a3 \u00dcN\u00cfCODE \u0130",
         "Stra\u00dfe \u00c4", base,
         "https://app.corvena.test?prefillFolder=/%C3%A4%C3%A6%CF%83%20%C3%BCn%C3%AFcode%20i%CC%87"
         "&title=Stra%C3%9Fe%20%C3%84&autoscan=1"},
        {"a name that is not UTF-8 keeps its bytes", "Inv\xff", "Inv", base,
         "https://app.corvena.test?prefillFolder=/inv%FF&title=Inv&autoscan=1"},
        {"an override keeps its path and loses its query", "Mixes", "Mixes", "https://s.test/app/?a=1,2;v=2",
         "https://s.test/app/?prefillFolder=/mixes&title=Mixes&autoscan=1"},
        {"an override's fragment and port stay", "Mixes", "Mixes", "http://localhost:8080/x#top",
         "http://localhost:8080/x?prefillFolder=/mixes&title=Mixes&autoscan=1#top"},
        {"an override that is no URL", "Mixes", "Mixes", "not a url", std::nullopt},
        {"an override with a broken host", "Mixes", "Mixes", "https://[::1/", std::nullopt},
        {"an override with a stray percent", "Mixes", "Mixes", "https://s.test/%zz", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(link(row.folder, row.title, row.base), row.expected);
    }
}

TEST(ProjectName, TrimsTheFieldAndReplacesSlashesAndColons)
{
    struct Row {
        std::string field;
        std::string defaultName;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"  Live/Set: B  ", "Mixes", "Live-Set- B"},
        {"", "Mixes", "Mixes"},
        {" \t\n\r ", " Mixes/Old ", " Mixes/Old "}, // the default exactly as passed in
        {"\u00a0\u3000Mix\u2028", "x", "Mix"},
        {"a:b/c::", "x", "a-b-c--"},
        {"Take . final", "x", "Take . final"},
        {std::string(300, 'n'), "x", std::string(300, 'n')}, // no length limit
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(ServiceProvider::projectNameFromField(row.field, row.defaultName), row.expected);
    }
}

TEST(ProjectName, ThePromptOffersTheDefaultSelectedAndFocusedWithCreateAsDefault)
{
    cc::doubles::ScriptedUser user;
    user.answerAlert({"Create", 0, -1, " Live/Set ", {}});
    user.pressButton("Cancel");
    user.answerAlert({"", 0, -1, "Ignored", {}}); // closed without a button

    EXPECT_EQ(ServiceProvider::promptForProjectName(user, "Mixes"), "Live-Set");
    EXPECT_EQ(ServiceProvider::promptForProjectName(user, "Mixes"), std::nullopt);
    EXPECT_EQ(ServiceProvider::promptForProjectName(user, "Mixes"), std::nullopt);

    const AlertContent& prompt = user.shownAlerts().at(0);
    EXPECT_EQ(prompt.messageText, "Create Corvena playlist");
    EXPECT_EQ(prompt.informativeText, "This will be the new project's folder name.");
    EXPECT_EQ(prompt.style, cc::platform::AlertStyle::informational);
    EXPECT_THAT(prompt.buttons, ElementsAre("Create", "Cancel"));
    const auto* field = std::get_if<TextFieldAccessory>(&prompt.accessory);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->stringValue, "Mixes");
    EXPECT_EQ(field->width, 280);
    EXPECT_EQ(field->height, 24);
    EXPECT_TRUE(field->initialFirstResponder);
    EXPECT_TRUE(field->selectsText);
}

TEST(CompletionNotice, CountsFilesInTheSingularOnlyForOne)
{
    EXPECT_EQ(ServiceProvider::completionNoticeBody("Live Set", 3),
              "Live Set \u2014 3 files copied, opening browser\u2026");
    EXPECT_EQ(ServiceProvider::completionNoticeBody("Live Set", 1),
              "Live Set \u2014 1 file copied, opening browser\u2026");
    EXPECT_EQ(ServiceProvider::completionNoticeBody("Live Set", 0),
              "Live Set \u2014 0 files copied, opening browser\u2026");
}

// The service.

namespace {

struct CreatePlaylist : testing::Test, cc::servicetests::ServiceProviderHarness {
    CreatePlaylist()
    {
        root = temp.makeDir("Projects").string();
        settings.setProjectsRootPath(root);
        for (const char* name : {"one.wav", "two.aif", "three.flac"}) {
            temp.writeFile(std::string("Mixes/") + name, std::string("audio of ") + name);
        }
        temp.writeFile("Mixes/notes.txt", "not audio");
    }
    std::optional<std::string> create(const std::vector<std::string>& paths)
    {
        return call(ServiceProvider::createCorvenaPlaylistSelector, paths);
    }
    void pressCreate(std::optional<std::string> text = std::nullopt)
    {
        user.answerAlert({"Create", 0, -1, std::move(text), {}});
    }
    // Copies through the real atomic copy, recording the order they were asked for in.
    void recordCopies()
    {
        copyOrder = std::make_shared<std::vector<std::string>>();
        copyFile = [order = copyOrder](const std::string& source, const std::string& destination) {
            order->push_back(FileUrl::fromPath(source).lastPathComponent());
            return ServiceProvider::copyWithoutReplacing(source, destination);
        };
    }
    ServiceProvider& providerWithCopies()
    {
        auto parts = components();
        parts.copyFile = copyFile;
        provider_ = std::make_unique<ServiceProvider>(std::move(parts));
        return *provider_;
    }
    std::optional<std::string> createWithCopies(const std::vector<std::string>& paths)
    {
        std::optional<std::string> error;
        providerWithCopies().performService(ServiceProvider::createCorvenaPlaylistSelector, FakePasteboard(paths), "",
                                            error);
        return error;
    }

    std::string root;
    std::shared_ptr<std::vector<std::string>> copyOrder;
    ServiceProvider::CopyFile copyFile;
    std::unique_ptr<ServiceProvider> provider_;
};

} // namespace

TEST_F(CreatePlaylist, MakesTheFolderCopiesTheFilesOpensTheLinkAndNotifies)
{
    pressCreate();
    EXPECT_EQ(create({path("Mixes")}), std::nullopt);

    ASSERT_EQ(user.shownAlerts().size(), 1U);
    EXPECT_EQ(std::get<TextFieldAccessory>(user.shownAlerts()[0].accessory).stringValue, "Mixes");
    EXPECT_EQ(application.activations, 1) << "before the prompt";
    EXPECT_THAT(entryNames(root), ElementsAre("Mixes"));
    EXPECT_THAT(entryNames(root + "/Mixes"), ElementsAre("one.wav", "three.flac", "two.aif"));
    for (const char* name : {"one.wav", "two.aif", "three.flac"}) {
        EXPECT_EQ(readFile(root + "/Mixes/" + name), std::string("audio of ") + name);
    }
    EXPECT_THAT(urlOpener.opened, ElementsAre("https://app.corvena.test?prefillFolder=/mixes&title=Mixes&autoscan=1"));
    const auto requests = userNotifications.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].title, "Corvena playlist ready");
    EXPECT_EQ(requests[0].body, "Mixes \u2014 3 files copied, opening browser\u2026");
    EXPECT_TRUE(requests[0].defaultSound);
    EXPECT_TRUE(cc::platform::Uuid::parse(requests[0].identifier).has_value());
    // The walk of the selection, then the copies, each off the main thread.
    ASSERT_EQ(progress.shown.size(), 2U);
    EXPECT_EQ(progress.shown[0].messageText, "Finding audio files");
    EXPECT_EQ(progress.shown[0].informativeText, "Looking through 1 selected item\u2026");
    EXPECT_EQ(progress.shown[1].messageText, "Creating Corvena playlist");
    EXPECT_DOUBLE_EQ(progress.shown[1].delaySeconds, 1.0);
    EXPECT_FALSE(hasAlertController()) << "the playlist service does not create the prompt queue";

    // The same again: the folder Mixes is there now.
    pressCreate();
    EXPECT_EQ(create({path("Mixes")}), std::nullopt);
    EXPECT_THAT(entryNames(root), ElementsAre("Mixes", "Mixes 2"));
    EXPECT_EQ(urlOpener.opened.back(), "https://app.corvena.test?prefillFolder=/mixes%202&title=Mixes&autoscan=1");
    EXPECT_EQ(notificationBodies().back(), "Mixes \u2014 3 files copied, opening browser\u2026");
}

// The playlist may be made inside a watched folder: its copies are known as the app's own.
TEST_F(CreatePlaylist, CopiesAreRecordedAsTheAppsOwn)
{
    cc::platform::OwnCopies ownCopies;
    copyFile = ServiceProvider::copyingWithoutReplacing(ownCopies);
    pressCreate();
    EXPECT_EQ(createWithCopies({path("Mixes")}), std::nullopt);

    for (const char* name : {"one.wav", "two.aif", "three.flac"}) {
        const auto copy = cc::platform::fileVersion(root + "/Mixes/" + name);
        ASSERT_TRUE(copy) << name;
        EXPECT_EQ(ownCopies.kindOf(*copy), cc::platform::OwnCopies::Kind::landed) << name;
    }
    const auto source = cc::platform::fileVersion(path("Mixes/one.wav"));
    ASSERT_TRUE(source);
    EXPECT_EQ(ownCopies.kindOf(*source), cc::platform::OwnCopies::Kind::none);
}

TEST_F(CreatePlaylist, UsesTheTypedNameAndTheOverrideBase)
{
    defaults.setString("cc_debug_base_url", "https://staging.test/app?old=1");
    pressCreate("  Live/Set: B ");
    EXPECT_EQ(create({path("Mixes/one.wav")}), std::nullopt);
    EXPECT_THAT(entryNames(root), ElementsAre("Live-Set- B"));
    EXPECT_THAT(urlOpener.opened,
                ElementsAre("https://staging.test/app?prefillFolder=/live-set-%20b"
                            "&title=Live-Set-%20B&autoscan=1"));
    EXPECT_THAT(notificationBodies(), ElementsAre("Live-Set- B \u2014 1 file copied, opening browser\u2026"));
}

TEST_F(CreatePlaylist, EachFailureIsReportedAsItsRowSays)
{
    temp.writeFile("Docs/readme.txt", "x");
    temp.writeFile("A/take.wav", "first take");
    temp.writeFile("B/take.wav", "second take");
    const std::string rootFile = temp.writeFile("root-is-a-file", "x").string();

    struct Row {
        const char* what;
        std::vector<std::string> selection;
        std::optional<std::string> rootPath;
        std::optional<std::string> baseOverride;
        std::vector<cc::doubles::ScriptedUser::AlertAnswer> answers;
        bool browserOpens;
        std::optional<std::string> error;
        std::vector<std::string> alerts; // message texts, in order
        std::string lastInformative; // of the last alert, when it matters
        std::vector<std::string> notices;
        std::vector<std::string> rootHolds;
    };
    const std::string kept = root;
    const std::vector<Row> rows = {
        {"no selection", {}, kept, std::nullopt, {}, true, "No files or folders were selected.", {}, "", {}, {}},
        {"no projects root",
         {path("Mixes")},
         std::nullopt,
         std::nullopt,
         {{"OK"}},
         true,
         "Set a Corvena Projects Root in Preferences first.",
         {"No Projects Root set"},
         "Set a Corvena Projects Root in Preferences before using Create Corvena Playlist. Opening Preferences now.",
         {},
         {}},
        {"no audio",
         {path("Docs"), path("Docs/readme.txt"), path("nothing.wav")},
         kept,
         std::nullopt,
         {{"OK"}},
         true,
         "No audio files found in that selection.",
         {"No audio files found"},
         "That selection didn't contain any files with a recognized audio extension.",
         {},
         {}},
        {"prompt cancelled",
         {path("Mixes")},
         kept,
         std::nullopt,
         {{"Cancel"}},
         true,
         std::nullopt,
         {"Create Corvena playlist"},
         "",
         {},
         {}},
        {"projects root missing",
         {path("Mixes")},
         temp.str() + "/No Such Root",
         std::nullopt,
         {{"Create"}, {"OK"}},
         true,
         std::nullopt,
         {"Create Corvena playlist", "Couldn't create project folder"},
         "No such file or directory",
         {},
         {}},
        {"projects root is a file",
         {path("Mixes")},
         rootFile,
         std::nullopt,
         {{"Create"}, {"OK"}},
         true,
         std::nullopt,
         {"Create Corvena playlist", "Couldn't create project folder"},
         "Not a directory",
         {},
         {}},
        {"a name too long for the file system",
         {path("Mixes")},
         kept,
         std::nullopt,
         {{"Create", 0, -1, std::string(300, 'x'), {}}, {"OK"}},
         true,
         std::nullopt,
         {"Create Corvena playlist", "Couldn't create project folder"},
         "File name too long",
         {},
         {}},
        {"two files of one name: the second is not copied",
         {path("A/take.wav"), path("B/take.wav")},
         kept,
         std::nullopt,
         {{"Create"}},
         true,
         std::nullopt,
         {"Create Corvena playlist"},
         "",
         {"A \u2014 1 file copied, opening browser\u2026"},
         {"A"}},
        {"the link cannot be built",
         {path("Mixes")},
         kept,
         "not a url",
         {{"Create"}, {"OK"}},
         true,
         std::nullopt,
         {"Create Corvena playlist", "Couldn't build the Corvena link"},
         "The folder was created and files were copied to " + kept
             + "/Mixes, but opening the browser failed. Check the Projects Root in Preferences.",
         {},
         {"Mixes"}},
        {"the browser does not open",
         {path("Mixes")},
         kept,
         std::nullopt,
         {{"Create"}, {"OK"}},
         false,
         std::nullopt,
         {"Create Corvena playlist", "Couldn't open the browser"},
         "The folder was created and files were copied to " + kept
             + "/Mixes \u2014 open this link manually:\n\nhttps://app.corvena.test?prefillFolder=/mixes&title=Mixes"
               "&autoscan=1",
         {"Mixes \u2014 3 files copied, opening browser\u2026"},
         {"Mixes"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cc::servicetests::ServiceProviderHarness h;
        h.settings.setProjectsRootPath(row.rootPath);
        if (row.baseOverride) {
            h.defaults.setString("cc_debug_base_url", *row.baseOverride);
        }
        h.urlOpener.result = row.browserOpens;
        for (const auto& answer : row.answers) {
            h.user.answerAlert(answer);
        }
        fs::remove_all(kept);
        fs::create_directory(kept);

        const auto error = row.selection.empty()
            ? h.call(ServiceProvider::createCorvenaPlaylistSelector, FakePasteboard{})
            : h.call(ServiceProvider::createCorvenaPlaylistSelector, row.selection);
        EXPECT_EQ(error, row.error);
        if (error) {
            // A refused request is answered before its alert shows: the file manager's action
            // must not wait until the user has read it.
            EXPECT_THAT(h.user.shownAlerts(), IsEmpty()) << "an alert was shown before the answer";
            EXPECT_EQ(h.openPreferencesPosts, 0);
        }
        h.mainQueue.runUntilIdle();
        EXPECT_EQ(h.alertMessages(), row.alerts);
        EXPECT_EQ(h.user.unansweredAlerts(), 0U);
        EXPECT_EQ(h.application.activations, static_cast<int>(row.alerts.size())) << "before each prompt and alert";
        if (!row.lastInformative.empty()) {
            EXPECT_EQ(h.user.shownAlerts().back().informativeText, row.lastInformative);
            EXPECT_EQ(h.user.shownAlerts().back().style, cc::platform::AlertStyle::warning);
            EXPECT_THAT(h.user.shownAlerts().back().buttons, IsEmpty()) << "one default OK";
        }
        EXPECT_EQ(h.notificationBodies(), row.notices);
        EXPECT_EQ(entryNames(kept), row.rootHolds);
        const bool noRoot = !row.rootPath && !row.selection.empty();
        EXPECT_EQ(h.openPreferencesPosts, noRoot ? 1 : 0);
        if (noRoot) {
            EXPECT_EQ(h.alertsBeforeOpenPreferences, 1U) << "the preferences open after the alert is dismissed";
            EXPECT_EQ(h.openPreferencesWithInfo, 0);
        }
    }
    EXPECT_EQ(readFile(root + "/A/take.wav"), "") << "the row's root was emptied";
}

TEST_F(CreatePlaylist, CopiesInSelectionOrderAndCancelKeepsWhatWasCopied)
{
    recordCopies();
    temp.writeFile("Extra/four.wav", "audio of four.wav");
    const std::vector<std::string> selection = {path("Extra/four.wav"), path("Mixes/one.wav"), path("Mixes/two.aif"),
                                                path("Mixes/three.flac")};
    progress.whileWaiting = [this](cc::platform::ProgressMonitor& monitor) {
        if (progress.shown.size() == 1) {
            copyQueue.runAll(); // the walk of the selection
            return;
        }
        EXPECT_EQ(monitor.totalSteps(), 4U);
        ASSERT_TRUE(copyQueue.runJob());
        ASSERT_TRUE(copyQueue.runJob());
        EXPECT_EQ(monitor.completedSteps(), 2U);
        EXPECT_FALSE(monitor.isFinished());
        monitor.cancel(); // the user pressed Cancel in the progress window
        copyQueue.runAll();
    };
    pressCreate("Set");
    EXPECT_EQ(createWithCopies(selection), std::nullopt);

    EXPECT_THAT(*copyOrder, ElementsAre("four.wav", "one.wav"));
    EXPECT_THAT(entryNames(root + "/Set"), ElementsAre("four.wav", "one.wav"));
    EXPECT_THAT(notificationBodies(), ElementsAre("Set \u2014 2 files copied, opening browser\u2026"));
    EXPECT_EQ(urlOpener.opened.size(), 1U);
    EXPECT_EQ(progress.shown.at(1).informativeText, "Copying 4 files to Set\u2026");
}

TEST_F(CreatePlaylist, ADiskThatFillsStopsTheCopiesWithAClearAlert)
{
    // The second copy runs out of space; the copy itself leaves nothing behind (checked
    // against a real full disk in the integration test).
    auto calls = std::make_shared<int>(0);
    copyFile = [calls](const std::string& source,
                       const std::string& destination) -> std::optional<cc::platform::FileCopyError> {
        if (++*calls == 2) {
            const std::error_code full(ENOSPC, std::system_category());
            return cc::platform::FileCopyError{full, full.message()};
        }
        return ServiceProvider::copyWithoutReplacing(source, destination);
    };
    pressCreate();
    user.pressButton("OK");
    EXPECT_EQ(createWithCopies({path("Mixes/one.wav"), path("Mixes/two.aif"), path("Mixes/three.flac")}), std::nullopt);

    EXPECT_EQ(*calls, 2) << "no copy is tried after the disk is full";
    EXPECT_THAT(alertMessages(), ElementsAre("Create Corvena playlist", "Copy failed"));
    EXPECT_EQ(user.shownAlerts()[1].informativeText,
              "No space left on device\n\n1 of 3 files were copied to " + root + "/Mixes.");
    EXPECT_THAT(entryNames(root + "/Mixes"), ElementsAre("one.wav"));
    EXPECT_THAT(notificationBodies(), ElementsAre("Mixes \u2014 1 file copied, opening browser\u2026"));
}

TEST_F(CreatePlaylist, NamesThatAreNotUtf8AreCopiedByteForByte)
{
    temp.writeFile("Inv\xff/take\xfe.wav", "raw bytes");
    pressCreate();
    EXPECT_EQ(create({path("Inv\xff")}), std::nullopt);
    EXPECT_EQ(readFile(root + "/Inv\xff/take\xfe.wav"), "raw bytes");
    EXPECT_THAT(urlOpener.opened,
                ElementsAre("https://app.corvena.test?prefillFolder=/inv%FF&title=Inv%FF&autoscan=1"));
}
