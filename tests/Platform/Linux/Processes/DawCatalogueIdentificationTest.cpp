// The process list tells DAWs by a table of its own (identification is the platform's job);
// it must name the same DAWs, in the same way, as the catalogue.
#include "CorvenaConnect/DawCatalogue.h"
#include "Platform/Linux/Processes/ProcParsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using namespace cc::platform::linux_backend;

template <typename List>
bool holds(const List& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Each way the catalogue gives to tell a DAW's processes leads to that DAW, and together they
// lead to every identifier the entry holds.
TEST(DawCatalogueIdentification, EveryWayOfAnEntryIsKnownToTheProcessList)
{
    for (const auto& daw : cc::dawCatalogue()) {
        const std::string name(daw.name);
        std::set<std::string> reached;
        for (const auto executable : daw.executables) {
            const auto* known = knownExecutable(executable);
            ASSERT_NE(known, nullptr) << name << ": " << executable;
            EXPECT_EQ(cc::dawEntry(known->bundleIdentifier), &daw) << name << ": " << executable;
            reached.emplace(known->bundleIdentifier);
        }
        for (const auto id : daw.flathubIds) {
            const auto bundleIdentifier = flatpakBundleIdentifier(id);
            EXPECT_EQ(cc::dawEntry(bundleIdentifier), &daw) << name << ": " << id;
            reached.insert(bundleIdentifier);
        }
        for (const auto path : daw.wineExecutables) {
            const auto wine = wineApplication(std::string(path) + '\0');
            ASSERT_TRUE(wine.has_value()) << name << ": " << path;
            EXPECT_EQ(cc::dawEntry(wine->bundleIdentifier), &daw) << name << ": " << path;
            reached.insert(wine->bundleIdentifier);
        }
        for (const auto id : daw.bundleIdentifiers) {
            EXPECT_TRUE(
                std::any_of(reached.begin(), reached.end(), [&](const std::string& r) { return r.starts_with(id); }))
                << name << ": no process is ever given " << id;
        }
    }
}

// And the other way round: every DAW the process list knows is in the catalogue, by the same
// executable name or Flathub id.
TEST(DawCatalogueIdentification, EveryDawOfTheProcessListIsInTheCatalogue)
{
    for (const auto& known : knownExecutables()) {
        const auto* daw = cc::dawEntry(known.bundleIdentifier);
        ASSERT_NE(daw, nullptr) << known.executable;
        EXPECT_TRUE(holds(daw->executables, known.executable)) << daw->name << " lacks " << known.executable;
    }
    for (const auto& [id, bundleIdentifier] : renamedFlatpaks()) {
        const auto* daw = cc::dawEntry(bundleIdentifier);
        ASSERT_NE(daw, nullptr) << id;
        EXPECT_TRUE(holds(daw->flathubIds, id)) << daw->name << " lacks " << id;
    }
    for (const auto& known : knownWineExecutables()) {
        const auto daw =
            std::find_if(cc::dawCatalogue().begin(), cc::dawCatalogue().end(), [&](const cc::DawEntry& entry) {
                return std::any_of(entry.bundleIdentifiers.begin(), entry.bundleIdentifiers.end(),
                                   [&](std::string_view id) { return id.starts_with(known.bundleIdentifier); });
            });
        ASSERT_NE(daw, cc::dawCatalogue().end()) << known.stem;
        EXPECT_TRUE(std::any_of(daw->wineExecutables.begin(), daw->wineExecutables.end(),
                                [&](std::string_view path) {
                                    const auto wine = wineApplication(std::string(path) + '\0');
                                    return wine && wine->bundleIdentifier.starts_with(known.bundleIdentifier);
                                }))
            << daw->name << " names no .exe for " << known.stem;
    }
}

} // namespace
