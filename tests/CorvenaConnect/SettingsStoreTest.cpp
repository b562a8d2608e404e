#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/RecordingUserNotifications.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using cc::CorvenaFolder;
using cc::SettingsStore;
using cc::doubles::InMemoryUserDefaults;
using cc::doubles::RecordingUserNotifications;
using cc::platform::Uuid;
using nlohmann::json;

namespace {

constexpr const char* idA = "6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F";
constexpr const char* idB = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

json storedJson(const InMemoryUserDefaults& defaults)
{
    return json::parse(*defaults.data(SettingsStore::key));
}

CorvenaFolder folder(const char* id, const char* name, const char* path)
{
    return {*Uuid::parse(id), name, path};
}

} // namespace

TEST(SettingsStore, LoadsWhatWasStoredAndRewritesIt)
{
    InMemoryUserDefaults defaults;
    defaults.setData(SettingsStore::key,
                     std::string(R"({"corvenaFolders":[{"id":")") + idB
                         + R"(","name":"Masters","path":"\/home\/u\/Dropbox\/Masters","extra":1}],)"
                         + R"("alwaysWatchPath":"/Music/Exports","projectsRootPath":null,"futureKey":[1,2]})");
    SettingsStore store(defaults);

    ASSERT_EQ(store.corvenaFolders().size(), 1U);
    EXPECT_EQ(store.corvenaFolders()[0], folder(idB, "Masters", "/home/u/Dropbox/Masters"));
    EXPECT_EQ(store.alwaysWatchPath(), "/Music/Exports");
    EXPECT_EQ(store.projectsRootPath(), std::nullopt);

    // Loading assigns the three settings, each assignment saving; unknown keys are gone and the
    // id is written in upper case.
    EXPECT_EQ(defaults.writeCount(SettingsStore::key), 4);
    const json expected = {
        {"corvenaFolders",
         {{{"id", "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D"}, {"name", "Masters"}, {"path", "/home/u/Dropbox/Masters"}}}},
        {"alwaysWatchPath", "/Music/Exports"}};
    EXPECT_EQ(storedJson(defaults), expected);
}

TEST(SettingsStore, AbsentPathsAreLeftOutAndEmptyPathsKept)
{
    InMemoryUserDefaults defaults;
    defaults.setData(SettingsStore::key, R"({"corvenaFolders":[]})");
    SettingsStore store(defaults);
    EXPECT_EQ(storedJson(defaults), json::parse(R"({"corvenaFolders":[]})"));
    EXPECT_EQ(defaults.data(SettingsStore::key)->find(' '), std::string::npos) << "compact JSON";

    store.setAlwaysWatchPath("");
    EXPECT_EQ(storedJson(defaults), json::parse(R"({"corvenaFolders":[],"alwaysWatchPath":""})"));

    SettingsStore reloaded(defaults);
    EXPECT_EQ(reloaded.alwaysWatchPath(), std::optional<std::string>(""));
}

TEST(SettingsStore, RejectsUnreadableValuesWholeAndReplacesThemAtTheNextChange)
{
    const std::string validFolder = std::string(R"({"id":")") + idA + R"(","name":"A","path":"/a"})";
    const std::pair<const char*, std::string> cases[] = {
        {"corvenaFolders missing", R"({"alwaysWatchPath":"/w"})"},
        {"corvenaFolders null", R"({"corvenaFolders":null,"alwaysWatchPath":"/w"})"},
        {"folder without id", R"({"corvenaFolders":[{"name":"A","path":"/a"}],"alwaysWatchPath":"/w"})"},
        {"id not a UUID", R"({"corvenaFolders":[{"id":"not-a-uuid","name":"A","path":"/a"}],"alwaysWatchPath":"/w"})"},
        {"id without hyphens",
         R"({"corvenaFolders":[{"id":"6F1C2B7E2D4A4C9B8E215A0B3C4D5E6F","name":"A","path":"/a"}]})"},
        {"name of another type", R"({"corvenaFolders":[{"id":")" + std::string(idA) + R"(","name":7,"path":"/a"}]})"},
        {"path of another type", R"({"corvenaFolders":[)" + validFolder + R"(],"projectsRootPath":["/p"]})"},
        {"folders not an array", R"({"corvenaFolders":{"a":1}})"},
        {"not an object", R"([1,2])"},
        {"truncated", R"({"corvenaFolders":[)" + validFolder.substr(0, 20)},
        {"not JSON", "settings"},
        {"empty", ""},
        {"not UTF-8", "{\"corvenaFolders\":[],\"alwaysWatchPath\":\"/\xff\xfe\"}"},
    };
    for (const auto& [what, bytes] : cases) {
        InMemoryUserDefaults defaults;
        RecordingUserNotifications notifications;
        defaults.setData(SettingsStore::key, bytes);
        SettingsStore store(defaults);
        store.setUserNotifications(&notifications);
        EXPECT_TRUE(store.corvenaFolders().empty()) << what;
        EXPECT_EQ(store.alwaysWatchPath(), std::nullopt) << what;
        EXPECT_EQ(store.projectsRootPath(), std::nullopt) << what;
        EXPECT_EQ(*defaults.data(SettingsStore::key), bytes) << what << ": left as it was until a change";
        EXPECT_TRUE(defaults.copies.empty()) << what << ": nothing kept before a save needs it";

        store.setProjectsRootPath("/p");
        EXPECT_EQ(storedJson(defaults), json::parse(R"({"corvenaFolders":[],"projectsRootPath":"/p"})")) << what;
        // Kept aside before the first save over it, and the user told where.
        ASSERT_EQ(defaults.copies.size(), 1U) << what;
        const auto& kept = defaults.copies[0].at(SettingsStore::key);
        ASSERT_TRUE(std::holds_alternative<InMemoryUserDefaults::Data>(kept)) << what;
        EXPECT_EQ(std::get<InMemoryUserDefaults::Data>(kept).bytes, bytes) << what;
        ASSERT_EQ(notifications.requests().size(), 1U) << what;
        EXPECT_EQ(notifications.requests()[0].title, "Corvena Connect couldn't read its settings") << what;
        EXPECT_EQ(notifications.requests()[0].body, "The settings as they were are kept in copy-1.") << what;
        EXPECT_EQ(notifications.requests()[0].fileToShow, "copy-1") << what;

        store.addFolder(folder(idA, "A", "/a"));
        EXPECT_EQ(defaults.copies.size(), 1U) << what << ": later saves replace the app's own value";
        EXPECT_EQ(notifications.requests().size(), 1U) << what;
    }
}

TEST(SettingsStore, ValueOfAnotherTypeUnderTheKeyReadsAsNoneAndIsKeptAsideBeforeASave)
{
    InMemoryUserDefaults defaults;
    const std::string typedByHand = R"({"corvenaFolders":[]})";
    defaults.set(SettingsStore::key, typedByHand);
    SettingsStore store(defaults);
    EXPECT_EQ(defaults.writeCount(SettingsStore::key), 1) << "not loaded, so not rewritten";
    EXPECT_FALSE(defaults.data(SettingsStore::key));

    store.setAlwaysWatchPath("/w");
    ASSERT_EQ(defaults.copies.size(), 1U);
    EXPECT_EQ(std::get<std::string>(defaults.copies[0].at(SettingsStore::key)), typedByHand);
    EXPECT_EQ(storedJson(defaults), json::parse(R"({"corvenaFolders":[],"alwaysWatchPath":"/w"})"));
}

TEST(SettingsStore, NoValueStoredMeansNothingToKeep)
{
    InMemoryUserDefaults defaults;
    defaults.setData(SettingsStore::key, R"({"corvenaFolders":[]})");
    SettingsStore loaded(defaults);
    InMemoryUserDefaults empty;
    SettingsStore fresh(empty);

    loaded.setAlwaysWatchPath("/w");
    fresh.setAlwaysWatchPath("/w");
    EXPECT_TRUE(defaults.copies.empty());
    EXPECT_TRUE(empty.copies.empty());
}

TEST(SettingsStore, AnUnreadableValueThatCannotBeKeptIsNotSavedOver)
{
    InMemoryUserDefaults defaults;
    RecordingUserNotifications notifications;
    const std::string unreadable = R"({"corvenaFolders":[{"id":"x","name":"A","path":"/a"}]})";
    defaults.setData(SettingsStore::key, unreadable);
    defaults.copiesFail = true;
    SettingsStore store(defaults);
    store.setUserNotifications(&notifications);

    store.setAlwaysWatchPath("/w");
    EXPECT_EQ(*defaults.data(SettingsStore::key), unreadable);
    EXPECT_EQ(store.alwaysWatchPath(), "/w") << "kept in memory";
    EXPECT_TRUE(notifications.requests().empty());

    // Once a copy can be made, the next change saves.
    defaults.copiesFail = false;
    store.setProjectsRootPath("/p");
    EXPECT_EQ(defaults.copies.size(), 1U);
    EXPECT_EQ(storedJson(defaults),
              json::parse(R"({"corvenaFolders":[],"alwaysWatchPath":"/w","projectsRootPath":"/p"})"));
    EXPECT_EQ(notifications.requests().size(), 1U);
}

TEST(SettingsStore, EveryAssignmentSavesAndNotifies)
{
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    EXPECT_FALSE(defaults.contains(SettingsStore::key)) << "nothing stored, nothing written";
    int notices = 0;
    store.addObserver([&] { ++notices; });

    const auto a = folder(idA, "Masters", "/m");
    store.addFolder(a);
    store.addFolder(a); // the same path again is a second entry
    EXPECT_EQ(store.corvenaFolders().size(), 2U);
    store.removeFolder(*Uuid::parse(idB)); // unknown id: unchanged list, still saved
    EXPECT_EQ(store.corvenaFolders().size(), 2U);
    store.setAlwaysWatchPath(std::nullopt); // same value again
    store.setAlwaysWatchPath("/w");
    store.removeFolder(a.id);
    EXPECT_TRUE(store.corvenaFolders().empty());

    EXPECT_EQ(notices, 6);
    EXPECT_EQ(defaults.writeCount(SettingsStore::key), 6);
    EXPECT_EQ(storedJson(defaults), json::parse(R"({"corvenaFolders":[],"alwaysWatchPath":"/w"})"));
}

TEST(SettingsStore, RemoveKeepsTheOrderOfTheOthers)
{
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    const auto a = folder(idA, "A", "/a");
    const auto b = folder(idB, "B", "/b");
    const CorvenaFolder c{Uuid::random(), "C", "/c"};
    store.setCorvenaFolders({a, b, a, c});
    store.removeFolder(a.id);
    EXPECT_EQ(store.corvenaFolders(), (std::vector<CorvenaFolder>{b, c}));

    SettingsStore reloaded(defaults);
    EXPECT_EQ(reloaded.corvenaFolders(), (std::vector<CorvenaFolder>{b, c}));
}

TEST(SettingsStore, DebugBaseUrlOverrideIsReadNeverWritten)
{
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    EXPECT_EQ(store.debugBaseURLOverride(), std::nullopt);
    defaults.setString(SettingsStore::debugBaseURLKey, "");
    EXPECT_EQ(store.debugBaseURLOverride(), std::optional<std::string>(""));
    defaults.setData(SettingsStore::debugBaseURLKey, "https://x");
    EXPECT_EQ(store.debugBaseURLOverride(), std::nullopt) << "data is not a string";

    const int writes = defaults.writeCount(SettingsStore::debugBaseURLKey);
    store.setProjectsRootPath("/p");
    store.addFolder({Uuid::random(), "A", "/a"});
    EXPECT_EQ(defaults.writeCount(SettingsStore::debugBaseURLKey), writes) << "never written by the store";
}

TEST(SettingsStore, AValueThatCannotBeEncodedWritesNothing)
{
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    store.setAlwaysWatchPath("/w");
    const auto before = *defaults.data(SettingsStore::key);
    store.setProjectsRootPath(std::string("/not-utf8-\xff"));
    EXPECT_EQ(store.projectsRootPath(), std::optional<std::string>("/not-utf8-\xff")) << "kept in memory";
    EXPECT_EQ(*defaults.data(SettingsStore::key), before);
}

TEST(Uuid, ParsesCanonicalFormsOnly)
{
    EXPECT_EQ(Uuid::parse(idB)->uuidString(), "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D");
    for (const char* bad : {"", "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3", "0A1B2C3D-4E5F-4A6B-9C7D_8E9F0A1B2C3D",
                            "0A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3G", "{A1B2C3D-4E5F-4A6B-9C7D-8E9F0A1B2C3D}"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
    const auto random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.uuidString()), random);
    EXPECT_EQ(random.uuidString()[14], '4') << "version 4";
    EXPECT_NE(Uuid::random(), random);
}

TEST(SettingsStore, FoldersPrintReadablyInFailures)
{
    const cc::CorvenaFolder folder{*cc::platform::Uuid::parse("6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F"), "Masters",
                                   "/home/me/Dropbox/Masters"};
    EXPECT_EQ(testing::PrintToString(folder),
              "CorvenaFolder{\"Masters\" at \"/home/me/Dropbox/Masters\", id 6F1C2B7E-2D4A-4C9B-8E21-5A0B3C4D5E6F}");
}
