#include "CorvenaConnect/DawCatalogue.h"
#include "CorvenaConnect/SessionTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using cc::DawEntry;

bool isLowercaseWord(std::string_view text, std::string_view allowed)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || allowed.find(c) != std::string_view::npos;
    });
}

// Every entry says all a DAW needs: a way its processes are told, identifiers the tracker
// looks up that lead back to this entry alone, its documents, and well-formed folders.
TEST(DawCatalogue, EveryEntryIsComplete)
{
    for (const auto& daw : cc::dawCatalogue()) {
        const std::string name(daw.name);
        EXPECT_FALSE(name.empty());
        EXPECT_FALSE(daw.executables.empty() && daw.flathubIds.empty() && daw.wineExecutables.empty())
            << name << ": no way to tell its processes";
        ASSERT_FALSE(daw.bundleIdentifiers.empty()) << name;
        for (const auto id : daw.bundleIdentifiers) {
            EXPECT_EQ(cc::dawEntry(id), &daw) << name << ": " << id << " leads to another entry";
            const cc::platform::RunningApplication application{std::string(id), name,
                                                               cc::platform::ActivationPolicy::regular, 1};
            EXPECT_TRUE(cc::SessionTracker::isDawCandidate(application, cc::SessionTracker::defaultDawBundleIDs()))
                << name << ": " << id << " is not looked up";
        }
        EXPECT_FALSE(daw.documentExtensions.empty()) << name;
        for (const auto extension : daw.documentExtensions) {
            EXPECT_TRUE(isLowercaseWord(extension, "")) << name << ": " << extension;
        }
        for (const auto folder : daw.internalFolders) {
            EXPECT_TRUE(isLowercaseWord(folder, " -_*/") && !folder.starts_with('/') && !folder.ends_with('/')
                        && folder.find("//") == std::string_view::npos)
                << name << ": " << folder;
        }
        for (const auto& recent : daw.recentProjects) {
            EXPECT_TRUE(!recent.path.empty() && !recent.path.starts_with('/')) << name << ": " << recent.path;
        }
    }
}

// Identifiers the catalogue does not know lead nowhere; a longer identifier leads to the entry
// whose identifier it begins with.
TEST(DawCatalogue, EntriesByIdentifier)
{
    ASSERT_NE(cc::dawEntry("com.steinberg.cubase13"), nullptr);
    EXPECT_EQ(cc::dawEntry("com.steinberg.cubase13")->name, "Cubase");
    EXPECT_EQ(cc::dawEntry("com.ableton.live.11")->name, "Ableton Live");
    EXPECT_EQ(cc::dawEntry("com.steinberg.cubase11"), nullptr);
    EXPECT_EQ(cc::dawEntry("com.avid.ProTools"), nullptr);
    EXPECT_EQ(cc::dawEntry(""), nullptr);
    EXPECT_EQ(cc::dawEntry("org.ardour"), nullptr);
}

} // namespace
