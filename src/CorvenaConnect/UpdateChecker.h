#pragma once

#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Portable/Liveness.h"
#include "Platform/MainQueue.h"
#include "Platform/UrlSession.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"

#include <optional>
#include <string>
#include <string_view>

namespace cc {

// Tells the user when a newer version has been published: quietly at launch, at most once
// a day, and on demand from the menu. A check downloads the update page, cuts the manifest
// out of its first preformatted element and compares this application's entry with the
// running version. Used on the main thread.
class UpdateChecker {
public:
    // One manifest entry, named after its JSON keys.
    struct Info {
        std::string latest_version;
        std::string download_url;
        std::optional<std::string> notes;

        friend bool operator==(const Info&, const Info&) = default;
    };

    UpdateChecker(platform::UserDefaults& defaults, platform::UrlSession& session, platform::MainQueue& mainQueue,
                  platform::AlertPresenter& alerts, platform::Application& application, platform::UrlOpener& urlOpener,
                  platform::Bundle& bundle, platform::Clock& clock);
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    static UpdateChecker& shared();

    static constexpr const char* appKey = "corvena_connect";
    static constexpr const char* lastCheckKey = "updateChecker_lastCheckDate";
    static constexpr double checkInterval = 86400;
    // Manifests nested deeper than this are rejected before they are decoded.
    static constexpr int maxManifestDepth = 64;
    // The most of the release notes the update alert shows; longer notes end in "…" there.
    static constexpr std::size_t maxShownNotesCharacters = 4000;

    const std::string& updatesURL() const { return updatesURL_; }
    // When the last check was made (in this run or before), and how this run's last check
    // ended ("up to date", "1.3 is available", "failed: ..."; empty before one ends).
    std::optional<platform::Date> lastCheckDate() const { return defaults_.date(lastCheckKey); }
    const std::string& lastResult() const { return lastResult_; }

    // The launch-time check: a silent check unless one was made less than a day ago.
    void checkForUpdatesIfNeeded();
    // Starts one check and returns at once. A silent check reports nothing unless a newer
    // version is found. While a check runs, or its alert is open, another joins it: no second
    // download, no second alert, and the outcome shown if either was not silent.
    void check(bool silent);
    // The check the user asked for.
    void checkForUpdates();

    // The text of the page's first preformatted element with its entities decoded and
    // white space trimmed; absent when the page has no complete element.
    static std::optional<std::string> extractJSON(std::string_view page);
    // Decodes the manifest and returns the entry under `key` (`appKey` for this application);
    // absent when the manifest is malformed or nested too deep, any entry is invalid, it is
    // empty or lacks `key`.
    static std::optional<Info> decodeManifestEntry(std::string_view json, std::string_view key);
    // True when `candidate` is a strictly higher dot-separated version than `reference`.
    static bool isNewer(std::string_view candidate, std::string_view reference);

private:
    void finishCheck(const std::optional<std::string>& body, const std::optional<std::string>& error);
    void handleResponse(const std::optional<std::string>& body, const std::optional<std::string>& error, bool silent);
    std::string currentVersion() const;
    void presentUpdateAvailable(const Info& info);
    void presentUpToDate(const std::string& version);
    void presentError();

    platform::UserDefaults& defaults_;
    platform::UrlSession& session_;
    platform::MainQueue& mainQueue_;
    platform::AlertPresenter& alerts_;
    platform::Application& application_;
    platform::UrlOpener& urlOpener_;
    platform::Bundle& bundle_;
    platform::Clock& clock_;
    const std::string updatesURL_;
    std::string lastResult_;
    bool checking_ = false;
    bool silentCheck_ = true;
    platform::Liveness liveness_;
};

} // namespace cc
