#include "CorvenaConnect/UpdateChecker.h"

#include "BuildConfig.h"

#include "Platform/Portable/FileUrl.h"
#include "Platform/Log.h"
#include "Platform/Platform.h"
#include "Platform/Portable/TextCase.h"
#include "Platform/Portable/Url.h"
#include "Platform/Portable/Utf8.h"
#include "Platform/Portable/XmlText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace cc {

namespace {

using Json = nlohmann::json;

// Case-insensitive search for an ASCII `needle`, from `from`.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle, std::size_t from)
{
    if (needle.size() > text.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && platform::asciiLowercase(text[i + j]) == needle[j]) {
            ++j;
        }
        if (j == needle.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Checks the syntax and the nesting depth without building anything, so that a manifest
// nested thousands of levels deep never reaches code that recurses over the value.
class DepthLimitedSyntaxCheck final : public nlohmann::json_sax<Json> {
public:
    explicit DepthLimitedSyntaxCheck(int maxDepth) : maxDepth_(maxDepth) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() { return ++depth_ <= maxDepth_; }
    bool leave()
    {
        --depth_;
        return true;
    }

    int maxDepth_;
    int depth_ = 0;
};

std::optional<UpdateChecker::Info> decodeInfo(const Json& value)
{
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto version = value.find("latest_version");
    const auto url = value.find("download_url");
    if (version == value.end() || !version->is_string() || url == value.end() || !url->is_string()) {
        return std::nullopt;
    }
    UpdateChecker::Info info{version->get<std::string>(), url->get<std::string>(), std::nullopt};
    if (const auto notes = value.find("notes"); notes != value.end() && !notes->is_null()) {
        if (!notes->is_string()) {
            return std::nullopt;
        }
        info.notes = notes->get<std::string>();
    }
    return info;
}

// A version part: an optional sign and decimal digits that fit in 64 bits; anything else is 0.
std::int64_t versionPart(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    const std::size_t digitsFrom = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == digitsFrom) {
        return 0;
    }
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::vector<std::int64_t> versionParts(std::string_view version)
{
    std::vector<std::int64_t> parts;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const auto part = version.substr(0, dot);
        if (!part.empty()) {
            parts.push_back(versionPart(part));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        version.remove_prefix(dot + 1);
    }
    return parts;
}

} // namespace

UpdateChecker::UpdateChecker(platform::UserDefaults& defaults, platform::UrlSession& session,
                             platform::MainQueue& mainQueue, platform::AlertPresenter& alerts,
                             platform::Application& application, platform::UrlOpener& urlOpener,
                             platform::Bundle& bundle, platform::Clock& clock)
    : defaults_(defaults)
    , session_(session)
    , mainQueue_(mainQueue)
    , alerts_(alerts)
    , application_(application)
    , urlOpener_(urlOpener)
    , bundle_(bundle)
    , clock_(clock)
    , updatesURL_(std::string("https://") + buildconfig::updatesHost + "/updates")
{
}

UpdateChecker& UpdateChecker::shared()
{
    static UpdateChecker checker = [] {
        auto& p = platform::current();
        return UpdateChecker(*p.userDefaults, *p.urlSession, *p.mainQueue, *p.alerts, *p.application, *p.urlOpener,
                             *p.bundle, *p.clock);
    }();
    return checker;
}

void UpdateChecker::checkForUpdatesIfNeeded()
{
    const auto now = clock_.now();
    if (const auto last = defaults_.date(lastCheckKey); last && platform::secondsBetween(*last, now) < checkInterval) {
        return;
    }
    // Stored before the request, so a check that fails still counts.
    defaults_.setDate(lastCheckKey, now);
    check(true);
}

void UpdateChecker::checkForUpdates()
{
    check(false);
}

void UpdateChecker::check(bool silent)
{
    if (checking_) {
        // One check at a time: asked again while one runs (or shows its outcome), the asker
        // joins it, and the outcome is shown if anyone asked for it.
        silentCheck_ = silentCheck_ && silent;
        return;
    }
    checking_ = true;
    silentCheck_ = silent;
    // The completion may run on another thread: it only carries its values to the main
    // queue, where the checker's liveness is checked.
    session_.dataTask(updatesURL_,
                      [queue = &mainQueue_, alive = liveness_.watch(), self = this](std::optional<std::string> body,
                                                                                    std::optional<std::string> error) {
                          queue->async([alive, self, body = std::move(body), error = std::move(error)] {
                              if (!alive.expired()) {
                                  self->finishCheck(body, error);
                              }
                          });
                      });
}

void UpdateChecker::finishCheck(const std::optional<std::string>& body, const std::optional<std::string>& error)
{
    // The check lasts until its alert is answered: a click meanwhile adds no second alert.
    const auto alive = liveness_.watch();
    handleResponse(body, error, silentCheck_);
    if (!alive.expired()) {
        checking_ = false;
    }
}

void UpdateChecker::handleResponse(const std::optional<std::string>& body, const std::optional<std::string>& error,
                                   bool silent)
{
    std::optional<Info> info;
    if (!error && body && platform::isValidUtf8(*body)) {
        if (const auto json = extractJSON(*body)) {
            info = decodeManifestEntry(*json, appKey);
        }
    }
    if (!info) {
        lastResult_ = error ? "failed: " + *error : "failed: the update page holds no valid manifest";
        platform::logWarning(platform::LogCategory::update,
                             [&] { return "the update check of " + updatesURL_ + " " + lastResult_; });
        if (!silent) {
            presentError();
        }
        return;
    }
    const auto current = currentVersion();
    lastResult_ = isNewer(info->latest_version, current) ? info->latest_version + " is available" : "up to date";
    platform::logDebug(platform::LogCategory::update, [&] { return "update check: " + lastResult_; });
    if (isNewer(info->latest_version, current)) {
        presentUpdateAvailable(*info);
    } else if (!silent) {
        presentUpToDate(current);
    }
}

std::string UpdateChecker::currentVersion() const
{
    return bundle_.infoString("CFBundleShortVersionString").value_or("0");
}

void UpdateChecker::presentUpdateAvailable(const Info& info)
{
    platform::AlertContent alert;
    alert.messageText = "Update Available";
    alert.informativeText = "Corvena Connect " + info.latest_version + " is available.";
    if (info.notes && !info.notes->empty()) {
        // Shown whole only up to a length a window can hold: a label with megabytes of text
        // keeps the main thread drawing for minutes.
        const auto shown = platform::prefixOfCharacters(*info.notes, maxShownNotesCharacters);
        alert.informativeText += "\n\n" + std::string(shown) + (shown.size() < info.notes->size() ? "…" : "");
    }
    alert.style = platform::AlertStyle::informational;
    alert.buttons = {"Download", "Later"};
    application_.activateIgnoringOtherApps();
    if (alerts_.runModal(alert).response != platform::alertFirstButtonReturn) {
        return;
    }
    // The address comes from the network: only web addresses go to the desktop, so a manifest
    // cannot make it open a local file or start another program's URL handler.
    const auto url = platform::Url::parse(info.download_url);
    const auto scheme = url ? url->components().scheme() : std::nullopt;
    if (scheme && (platform::asciiLowercase(*scheme) == "https" || platform::asciiLowercase(*scheme) == "http")) {
        urlOpener_.openURL(url->absoluteString());
    }
}

void UpdateChecker::presentUpToDate(const std::string& version)
{
    platform::AlertContent alert;
    alert.messageText = "You're Up to Date";
    alert.informativeText = "Corvena Connect " + version + " is the latest version.";
    alert.style = platform::AlertStyle::informational;
    alert.buttons = {"OK"};
    application_.activateIgnoringOtherApps();
    alerts_.runModal(alert);
}

void UpdateChecker::presentError()
{
    platform::AlertContent alert;
    alert.messageText = "Couldn't Check for Updates";
    alert.informativeText = "Please check your internet connection and try again.";
    alert.style = platform::AlertStyle::warning;
    alert.buttons = {"OK"};
    application_.activateIgnoringOtherApps();
    alerts_.runModal(alert);
}

std::optional<std::string> UpdateChecker::extractJSON(std::string_view page)
{
    const auto open = findIgnoringCase(page, "<pre", 0);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const auto tagEnd = page.find('>', open + 4);
    if (tagEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const auto close = findIgnoringCase(page, "</pre>", tagEnd + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // Named entities HTML has beyond XML's stay as written.
    const auto text =
        *platform::xmlUnescaped(page.substr(tagEnd + 1, close - tagEnd - 1), platform::UnknownReference::keep);
    return std::string(platform::trimmingWhitespaceAndNewlines(text));
}

std::optional<UpdateChecker::Info> UpdateChecker::decodeManifestEntry(std::string_view json, std::string_view key)
{
    DepthLimitedSyntaxCheck syntax(maxManifestDepth);
    if (!Json::sax_parse(json.begin(), json.end(), &syntax)) {
        return std::nullopt;
    }
    const Json manifest = Json::parse(json.begin(), json.end(), nullptr, false);
    if (!manifest.is_object() || manifest.empty()) {
        return std::nullopt;
    }
    std::optional<Info> found;
    for (const auto& [name, value] : manifest.items()) {
        auto info = decodeInfo(value);
        if (!info) {
            return std::nullopt; // one invalid entry rejects the whole manifest
        }
        if (name == key) {
            found = std::move(info);
        }
    }
    return found;
}

bool UpdateChecker::isNewer(std::string_view candidate, std::string_view reference)
{
    const auto a = versionParts(candidate);
    const auto b = versionParts(reference);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace cc
