/*
 * Checks the update check from the downloaded page to the alert. Static tests feed the pure steps
 * with tables of cases: cutting the manifest text out of the page, decoding this application's
 * entry, and comparing two versions. The fixture tests then run a whole checker over doubles,
 * where a test starts a check, has the scripted session finish the request, and runs the main
 * queue by hand, in that order, since the outcome is handled on that queue. Time moves only when a
 * test advances the manual clock, which is how the once-a-day rule is tried out. The helpers at
 * the top build the pages and manifests for both kinds of test.
 */
#include "BuildConfig.h"
#include "CorvenaConnect/UpdateChecker.h"

#include "Doubles/FakeApplication.h"
#include "Doubles/FakeBundle.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "Doubles/ManualClock.h"
#include "Doubles/ManualMainQueue.h"
#include "Doubles/RecordingUrlOpener.h"
#include "Doubles/ScriptedUrlSession.h"
#include "Doubles/ScriptedUser.h"
#include "Platform/Portable/Url.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace cc {
namespace {

using doubles::InMemoryUserDefaults;
using Info = UpdateChecker::Info;

// HTML-escapes text as a web page would hold it inside <pre>.
std::string escaped(std::string_view text)
{
    // Works byte by byte in one pass, so an ampersand it has written itself is not escaped again,
    // while one already in the text is: "&amp;" becomes "&amp;amp;". The bytes of a UTF-8
    // character beyond ASCII match no case and pass through unchanged.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The line breaks put around the JSON are not part of it; extraction has to trim them off before
// the text can equal what was passed in.
std::string page(std::string_view json)
{
    return "<!DOCTYPE html>\n<html><head><title>Updates</title></head><body>\n<h1>Updates</h1>\n"
           "<pre class=\"manifest\">\n"
        + escaped(json) + "\n</pre>\n</body></html>\n";
}

// Pastes its arguments in as raw JSON, with no escaping. notesMember therefore starts with its own
// comma, as in ,"notes":null, and can carry any further member, or a malformed one, into this
// application's entry. The other application's entry comes first, so a lookup that took the first
// entry instead of the matching key would be caught.
std::string manifest(std::string_view version, std::string_view notesMember = "",
                     std::string_view url = "https://corvena.com/download/CorvenaConnect.tar.gz")
{
    return std::string(R"({"corvena_studio":{"latest_version":"4.0","download_url":"https://corvena.com/studio"},)")
        + R"("corvena_connect":{"latest_version":")" + std::string(version) + R"(","download_url":")" + std::string(url)
        + "\"" + std::string(notesMember) + "}}";
}

// Gives arrays inside one another, valid JSON at any positive depth: nested(2) is [[]].
std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// No value stands for a page without a complete element, which differs from an element holding
// nothing but white space: that one gives an empty text.
TEST(UpdateCheckerExtraction, CutsTheFirstPreformattedElementOutOfThePage)
{
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> json;
    };
    // The opening tag is matched by how it begins, so "<preview>" already starts the element, and
    // its content runs on to the first closing tag. Entities are decoded in a single pass:
    // "&amp;lt;" ends as "&lt;" and not as "<". References that name no valid character, such as
    // number zero or the surrogate D800, stay in the text as written.
    const Case cases[] = {
        {"letter case and attributes", R"(<body><PRE class="manifest" id=m>{&quot;a&quot;:1}</Pre></body>)",
         R"({"a":1})"},
        {"only the first element counts", "<pre>release history</pre><pre>{&quot;a&quot;:1}</pre>", "release history"},
        {"a tag named preview matches first", "<preview>soon</preview><pre>{&quot;a&quot;:1}</pre>",
         R"(soon</preview><pre>{"a":1})"},
        {"no closing tag", "<pre>{&quot;a&quot;:1}", std::nullopt},
        {"opening tag never closed", "<pre class=", std::nullopt},
        {"plain JSON is no page", R"({"corvena_connect":{}})", std::nullopt},
        {"all five entities", "<pre>&quot;&#39;&lt;&gt;&amp;</pre>", R"("'<>&)"},
        {"doubly escaped sequences decode once", "<pre>&amp;lt; &amp;amp; &amp;quot;</pre>", "&lt; &amp; &quot;"},
        {"character references decode", "<pre>&#34; &#x27;&#233;&#x65E5;</pre>", "\" '\u00E9\u65E5"},
        {"XML's apos decodes, HTML's own entities stay", "<pre>&apos; &nbsp; &QUOT; &#0; &#xD800;</pre>",
         "' &nbsp; &QUOT; &#0; &#xD800;"},
        {"white space and line breaks trimmed", "<pre>\r\n\t  {} \n </pre>", "{}"},
        {"Unicode spaces trimmed too", "<pre>\u00A0\u2028{}\u3000</pre>", "{}"},
        {"inner white space kept", "<pre> { } </pre>", "{ }"},
        {"empty element gives empty text", "<pre>  </pre>", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::extractJSON(c.page), c.json) << c.name;
    }
}

// The notes hold a literal "&amp;" of their own, which the page carries as "&amp;amp;". Decoding
// once gives the manifest back exactly; decoding twice would leave a bare "&" and fail the
// comparison.
TEST(UpdateCheckerExtraction, EscapedManifestComesOutAsPlainJson)
{
    const auto json = manifest("1.3", R"(,"notes":"Fixes &amp; more")");
    EXPECT_EQ(UpdateChecker::extractJSON(page(json)), json);
}

// An entry is expected only when the whole manifest decodes. An error in another application's
// entry, or text after the closing brace, costs this application its entry as well.
TEST(UpdateCheckerManifest, DecodesTheWholeManifestAndLooksUpThisApplication)
{
    const std::string url = "https://corvena.com/download/CorvenaConnect.tar.gz";
    struct Case {
        const char* name;
        std::string json;
        std::optional<Info> entry;
    };
    // Null notes count as absent, but empty notes stay an empty text. In the nesting cases the
    // manifest object and the entry object already use two levels, so arrays nested to the limit
    // minus two reach it exactly, and one more level goes past it. The case of 500,000 levels has
    // to be turned down as well, without running out of stack.
    const Case cases[] = {
        {"notes present", manifest("1.3", R"(,"notes":"Faster copies")"), Info{"1.3", url, "Faster copies"}},
        {"notes absent", manifest("1.3"), Info{"1.3", url, std::nullopt}},
        {"notes null", manifest("1.3", R"(,"notes":null)"), Info{"1.3", url, std::nullopt}},
        {"notes empty", manifest("1.3", R"(,"notes":"")"), Info{"1.3", url, ""}},
        {"other keys ignored", manifest("1.3", R"(,"size":12,"sha":{"alg":[1,2]})"), Info{"1.3", url, std::nullopt}},
        {"another application's entry without download_url",
         R"({"corvena_studio":{"latest_version":"4.0"},"corvena_connect":{"latest_version":"1.3","download_url":"x"}})",
         std::nullopt},
        {"empty manifest", "{}", std::nullopt},
        {"no entry for this application",
         R"({"corvena_studio":{"latest_version":"4.0","download_url":"https://corvena.com/studio"}})", std::nullopt},
        {"key compared exactly", R"({"Corvena_Connect":{"latest_version":"1.3","download_url":"x"}})", std::nullopt},
        {"top level not an object", R"([{"latest_version":"1.3","download_url":"x"}])", std::nullopt},
        {"entry not an object", R"({"corvena_connect":"1.3"})", std::nullopt},
        {"version a number", R"({"corvena_connect":{"latest_version":1.3,"download_url":"x"}})", std::nullopt},
        {"download_url null", R"({"corvena_connect":{"latest_version":"1.3","download_url":null}})", std::nullopt},
        {"notes a number", manifest("1.3", R"(,"notes":7)"), std::nullopt},
        {"notes an array", manifest("1.3", R"(,"notes":["a"])"), std::nullopt},
        {"trailing text", manifest("1.3") + " and more", std::nullopt},
        {"empty text", "", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"nesting within the limit", manifest("1.3", R"(,"extra":)" + nested(UpdateChecker::maxManifestDepth - 2)),
         Info{"1.3", url, std::nullopt}},
        {"nesting past the limit", manifest("1.3", R"(,"extra":)" + nested(UpdateChecker::maxManifestDepth - 1)),
         std::nullopt},
        {"nested hundreds of thousands deep", manifest("1.3", R"(,"extra":)" + nested(500000)), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::decodeManifestEntry(c.json, UpdateChecker::appKey), c.entry) << c.name;
    }
}

// Each pair asks whether the first version is strictly newer, so equal versions give false in both
// directions.
TEST(UpdateCheckerVersions, ComparesDotSeparatedNumbers)
{
    struct Case {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    // Components compare as numbers, so 1.10 beats 1.9, and a missing one counts as 0, so 1.2
    // equals 1.2.0. Empty components are dropped: "1..2" is read as 1.2 and beats 1.1, which 1.0.2
    // would not. A component with other characters in it is not read up to the first of them: "1.2
    // " with its trailing space does not beat 1.1. Signs are accepted, which puts 1.-1 below 1.
    // The range is that of a signed 64-bit integer; one past its top, 9223372036854775808, does
    // not even beat 1.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2.1", "1.2", true},
        {"1.2", "1.2.1", false},
        {"2.0-beta", "1.9", true},
        {"1.0b2", "1.0", false},
        {"1.3rc", "1.3", false},
        {"rc2", "1", false},
        {"1", "0", true},
        {"1.4.2", "1.4.2", false},
        {"", "", false},
        {"1", "", true},
        {"1..2", "1.1", true},
        {".1.2", "1.2", false},
        {"1.2.", "1.2", false},
        {"1.0.0.0.1", "1", true},
        {"+2", "1", true},
        {"+1", "1", false},
        {"1.-1", "1", false},
        {"1", "1.-1", true},
        {"+-1", "-1", true},
        {"-", "-1", true},
        {"1.2 ", "1.1", false},
        {"01.02", "1.2", false},
        {"9223372036854775807", "9223372036854775806", true},
        {"9223372036854775808", "1", false},
        {"-9223372036854775808", "0", false},
        {"0", "-9223372036854775808", true},
        {"99999999999999999999", "0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpdateChecker::isNewer(c.candidate, c.reference), c.newer) << c.candidate << " vs " << c.reference;
    }
}

// Holds one checker and the doubles it works on. Tests that need other doubles, or a fresh checker
// as after a new launch, build their own beside it.
class UpdateCheckerTest : public testing::Test {
protected:
    // The checker member is already built when this body runs, because member initializers come
    // first. Tests that compare with 1.2 thus rely on the checker asking the bundle for its
    // version at the time of the check and not in its constructor.
    UpdateCheckerTest() { bundle.info["CFBundleShortVersionString"] = "1.2"; }

    // A second checker made here shares the defaults with the first, so it sees the stored time of
    // the last check, as the next launch of the application would. It also initializes the checker
    // member and so needs the doubles to be constructed by then.
    std::unique_ptr<UpdateChecker> makeChecker()
    {
        return std::make_unique<UpdateChecker>(defaults, session, mainQueue, user, application, opener, bundle, clock);
    }

    // Runs a user check against a page and lets the main queue handle the result.
    void checkAgainst(const std::string& body, bool silent = false)
    {
        checker->check(silent);
        // The check must have sent its request by now, or there is nothing to respond to. A failed
        // assertion here leaves this helper, not the test that called it.
        ASSERT_TRUE(session.respond(body));
        mainQueue.runUntilIdle();
    }

    InMemoryUserDefaults defaults;
    doubles::ScriptedUrlSession session;
    doubles::ManualClock clock;
    // Built on the clock, so it has to be declared after it.
    doubles::ManualMainQueue mainQueue{clock};
    doubles::ScriptedUser user;
    doubles::FakeApplication application;
    doubles::RecordingUrlOpener opener;
    doubles::FakeBundle bundle;
    // Declared last: it is built once the doubles exist and destroyed before them, so it does not
    // outlive anything it was given.
    std::unique_ptr<UpdateChecker> checker = makeChecker();
};

TEST_F(UpdateCheckerTest, AsksForTheUpdatesPageAndNothingElse)
{
    checker->checkForUpdates();
    // Comparing the whole list shows both that one request went out and that it went to the
    // published address.
    ASSERT_EQ(session.requests(), std::vector<std::string>{checker->updatesURL()});

    const auto url = platform::Url::parse(checker->updatesURL());
    ASSERT_TRUE(url.has_value());
    const auto& parts = url->components();
    EXPECT_EQ(parts.scheme(), "https");
    EXPECT_EQ(parts.percentEncodedHost(), cc::buildconfig::updatesHost);
    // An empty host in the build configuration would still equal itself in the comparison above,
    // so it is ruled out here.
    EXPECT_FALSE(parts.percentEncodedHost()->empty());
    EXPECT_EQ(parts.percentEncodedPath(), "/updates");
    // Without a query, the address itself carries no version or other detail about the user.
    EXPECT_FALSE(parts.percentEncodedQuery().has_value());
}

TEST_F(UpdateCheckerTest, LaunchCheckRunsAtMostOnceADay)
{
    using Stored = std::variant<std::monostate, double, std::string, InMemoryUserDefaults::Data>;
    struct Case {
        const char* name;
        Stored stored; // double: hours before now (negative: in the future)
        bool requests;
    };
    // The limit is 24 hours, inclusive: 24.0 - 1.0 / 3600 hours is 86,399 seconds and too early,
    // while 86,400 seconds is due. A value of another type counts as no stored time, so it leads
    // to a check instead of blocking it.
    const Case cases[] = {
        {"no stored time", std::monostate{}, true},
        {"23 hours ago", 23.0, false},
        {"just under a day ago", 24.0 - 1.0 / 3600, false},
        {"exactly a day ago", 24.0, true},
        {"25 hours ago", 25.0, true},
        {"in the future", -2.0, false},
        {"a string, not a date", std::string("2024-01-01"), true},
        {"data, not a date", InMemoryUserDefaults::Data{"\x01\x02"}, true},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults store;
        doubles::ScriptedUrlSession requests;
        // The empty alternative matches none of the branches, which leaves the store without the
        // key.
        if (const auto* hours = std::get_if<double>(&c.stored)) {
            // Subtracting the hours turns a negative value into a later time: -2.0 stores a date
            // two hours ahead. The cast is needed because hours given as a double do not convert
            // to the clock's own duration implicitly.
            store.setDate(UpdateChecker::lastCheckKey,
                          clock.now()
                              - std::chrono::duration_cast<platform::Date::duration>(
                                  std::chrono::duration<double>(*hours * 3600)));
        } else if (const auto* text = std::get_if<std::string>(&c.stored)) {
            store.set(UpdateChecker::lastCheckKey, *text);
        } else if (const auto* data = std::get_if<InMemoryUserDefaults::Data>(&c.stored)) {
            store.set(UpdateChecker::lastCheckKey, *data);
        }
        std::optional<platform::Date> storedAtRequest;
        // Reads the store at the moment the request is made. Looking after the check had returned
        // could not tell whether the time was written before the request or after it.
        requests.onRequest = [&](const std::string&) { storedAtRequest = store.date(UpdateChecker::lastCheckKey); };

        UpdateChecker launch(store, requests, mainQueue, user, application, opener, bundle, clock);
        launch.checkForUpdatesIfNeeded();

        EXPECT_EQ(requests.requests().size(), c.requests ? 1u : 0u) << c.name;
        if (c.requests) {
            EXPECT_EQ(storedAtRequest, clock.now()) << c.name << ": time stored before the request";
        } else {
            // The one write is the setup's own above; each case that expects no request has stored
            // a date there.
            EXPECT_EQ(store.writeCount(UpdateChecker::lastCheckKey), 1) << c.name << ": nothing written";
        }
    }
}

TEST_F(UpdateCheckerTest, StoredTimeInTheFutureHoldsChecksUntilADayAfterIt)
{
    // With the stored time two hours ahead, 25 hours later only 23 have passed since it and no
    // request goes out; one hour more makes it 24, and the check is due.
    defaults.setDate(UpdateChecker::lastCheckKey, clock.now() + std::chrono::hours(2));
    clock.advance(25 * 3600.0); // 23 hours after the stored time
    makeChecker()->checkForUpdatesIfNeeded();
    EXPECT_TRUE(session.requests().empty());

    clock.advance(1 * 3600.0);
    makeChecker()->checkForUpdatesIfNeeded();
    EXPECT_EQ(session.requests().size(), 1u);
}

// Since the time is stored before the request, a failure does not give it back: the next launch
// within the day makes no new attempt.
TEST_F(UpdateCheckerTest, FailedLaunchCheckStaysQuietAndStillCounts)
{
    checker->checkForUpdatesIfNeeded();
    ASSERT_TRUE(session.fail());
    mainQueue.runUntilIdle();
    EXPECT_TRUE(user.shownAlerts().empty());

    clock.advance(3600);
    // A new checker over the same defaults plays the next launch, one hour later. The count stays
    // at the one request made above.
    makeChecker()->checkForUpdatesIfNeeded();
    EXPECT_EQ(session.requests().size(), 1u);
    EXPECT_TRUE(user.shownAlerts().empty());
}

TEST_F(UpdateCheckerTest, EachOutcomeEndsInItsAlert)
{
    // What the user sees for one kind of outcome, with the scripted button that closes the alert.
    struct Kind {
        const char* message;
        platform::AlertStyle style;
        std::vector<std::string> buttons;
        const char* answer;
    };
    const Kind update{"Update Available", platform::AlertStyle::informational, {"Download", "Later"}, "Later"};
    const Kind upToDate{"You're Up to Date", platform::AlertStyle::informational, {"OK"}, "OK"};
    const Kind error{"Couldn't Check for Updates", platform::AlertStyle::warning, {"OK"}, "OK"};
    const std::string errorText = "Please check your internet connection and try again.";

    std::string huge(8 * 1024 * 1024, 'x');
    // Notes shown whole up to 4,000 characters (here of two bytes each), longer ones cut there.
    const auto characters = [](std::size_t count) {
        // Two bytes to a character tells a limit in characters from one in bytes: 4,000 characters
        // are 8,000 bytes, and a byte limit of 4,000 would cut the text at half its length.
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += "\xC3\xA9"; // é
        }
        return text;
    };
    const std::string longest = characters(4000);
    const std::string available = "Corvena Connect 1.3 is available.\n\n";
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::optional<std::string> networkError;
        bool silent;
        std::optional<std::string> running; // bundle version, absent: none
        const Kind* kind; // null: no alert
        std::string informative;
    };
    // Empty braces mean no body or no network error. A missing bundle version counts as 0, so
    // 0.0.1 is an update but 0 is not. The up-to-date text names the running version, so a
    // manifest with 1.1.9 still says 1.2. A network error wins over a body that arrived with it.
    // Invalid UTF-8 spoils the whole page, even when it stands after the closing tag and the
    // manifest is intact. Cut notes keep 4,000 characters, and the ellipsis comes on top of them.
    const Case cases[] = {
        {"newer, silent", page(manifest("1.3")), {}, true, "1.2", &update, "Corvena Connect 1.3 is available."},
        {"newer, asked", page(manifest("1.3")), {}, false, "1.2", &update, "Corvena Connect 1.3 is available."},
        {"equal, asked",
         page(manifest("1.2")),
         {},
         false,
         "1.2",
         &upToDate,
         "Corvena Connect 1.2 is the latest version."},
        {"equal, silent", page(manifest("1.2")), {}, true, "1.2", nullptr, ""},
        {"trailing zero in the manifest",
         page(manifest("1.2.0")),
         {},
         false,
         "1.2",
         &upToDate,
         "Corvena Connect 1.2 is the latest version."},
        {"trailing zero in the running version",
         page(manifest("1.2")),
         {},
         false,
         "1.2.0",
         &upToDate,
         "Corvena Connect 1.2.0 is the latest version."},
        {"older in the manifest",
         page(manifest("1.1.9")),
         {},
         false,
         "1.2",
         &upToDate,
         "Corvena Connect 1.2 is the latest version."},
        {"notes empty",
         page(manifest("1.3", R"(,"notes":"")")),
         {},
         false,
         "1.2",
         &update,
         "Corvena Connect 1.3 is available."},
        {"notes present",
         page(manifest("1.3", R"(,"notes":"Faster copies & <fixes>")")),
         {},
         false,
         "1.2",
         &update,
         "Corvena Connect 1.3 is available.\n\nFaster copies & <fixes>"},
        {"notes of 4,000 characters",
         page(manifest("1.3", ",\"notes\":\"" + longest + "\"")),
         {},
         false,
         "1.2",
         &update,
         available + longest},
        {"notes of 4,001 characters",
         page(manifest("1.3", ",\"notes\":\"" + characters(4001) + "\"")),
         {},
         false,
         "1.2",
         &update,
         available + longest + "…"},
        {"notes of ten megabytes",
         page(manifest("1.3", ",\"notes\":\"" + std::string(10'000'000, 'n') + "\"")),
         {},
         false,
         "1.2",
         &update,
         available + std::string(4000, 'n') + "…"},
        {"no version in the bundle",
         page(manifest("0.0.1")),
         {},
         true,
         std::nullopt,
         &update,
         "Corvena Connect 0.0.1 is available."},
        {"no version in the bundle, manifest 0",
         page(manifest("0")),
         {},
         false,
         std::nullopt,
         &upToDate,
         "Corvena Connect 0 is the latest version."},
        {"error page, asked",
         "<html><body><h1>502 Bad Gateway</h1></body></html>",
         {},
         false,
         "1.2",
         &error,
         errorText},
        {"error page, silent", "<html><body><h1>502 Bad Gateway</h1></body></html>", {}, true, "1.2", nullptr, ""},
        {"network error, asked", {}, "The request timed out.", false, "1.2", &error, errorText},
        {"network error, silent", {}, "The request timed out.", true, "1.2", nullptr, ""},
        {"body with an error", page(manifest("1.3")), "The network connection was lost.", false, "1.2", &error,
         errorText},
        {"no body and no error", {}, {}, false, "1.2", &error, errorText},
        {"not UTF-8", page(manifest("1.3")) + "\xC3\x28", {}, false, "1.2", &error, errorText},
        {"overlong UTF-8", page(manifest("1.3", ",\"notes\":\"\xC0\xAF\"")), {}, false, "1.2", &error, errorText},
        {"wrong value types",
         page(R"({"corvena_connect":{"latest_version":13,"download_url":"x"}})"),
         {},
         false,
         "1.2",
         &error,
         errorText},
        {"deep nesting", page(manifest("1.3", R"(,"x":)" + nested(200000))), {}, false, "1.2", &error, errorText},
        {"many-megabyte page",
         huge + page(manifest("1.3")) + huge,
         {},
         true,
         "1.2",
         &update,
         "Corvena Connect 1.3 is available."},
        {"many-megabyte page without a manifest", "<pre>" + huge, {}, false, "1.2", &error, errorText},
    };
    for (const auto& c : cases) {
        // User, application and bundle are new for each case, so the counts of alerts and
        // activations start at zero.
        doubles::ScriptedUser answers;
        doubles::FakeApplication app;
        doubles::FakeBundle info;
        if (c.running) {
            info.info["CFBundleShortVersionString"] = *c.running;
        }
        // The answer has to be scripted before the queue runs, because the alert is shown and
        // answered during that run.
        if (c.kind) {
            answers.pressButton(c.kind->answer);
        }
        UpdateChecker subject(defaults, session, mainQueue, answers, app, opener, info, clock);
        subject.check(c.silent);
        ASSERT_TRUE(session.finish(c.body, c.networkError)) << c.name;
        // Finishing the request must not show anything by itself; alerts belong to the main queue,
        // which has not run yet.
        EXPECT_TRUE(answers.shownAlerts().empty()) << c.name << ": handled off the main queue";
        mainQueue.runUntilIdle();

        if (!c.kind) {
            EXPECT_TRUE(answers.shownAlerts().empty()) << c.name;
            // A quiet outcome must not bring the application to the front either.
            EXPECT_EQ(app.activations, 0) << c.name;
            continue;
        }
        ASSERT_EQ(answers.shownAlerts().size(), 1u) << c.name;
        const auto& shown = answers.shownAlerts().front();
        EXPECT_EQ(shown.messageText, c.kind->message) << c.name;
        EXPECT_EQ(shown.informativeText, c.informative) << c.name;
        EXPECT_EQ(shown.style, c.kind->style) << c.name;
        EXPECT_EQ(shown.buttons, c.kind->buttons) << c.name;
        EXPECT_EQ(app.activations, 1) << c.name;
    }
    // The opener is shared by all the cases, and none of them pressed Download, so one look at the
    // end covers the whole table.
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(UpdateCheckerTest, DownloadOpensTheAddressWhenItIsAUrl)
{
    struct Case {
        const char* name;
        const char* downloadUrl;
        const char* button;
        std::vector<std::string> opened;
    };
    // An address is opened only when it parses as a complete URL with the scheme http or https.
    // The scheme is compared without regard to case, yet the address is handed on as written,
    // which the upper-case row shows. Schemes that would open a local file, start another program
    // or run a script open nothing, although the button was pressed.
    const Case cases[] = {
        {"Download",
         "https://corvena.com/download/CorvenaConnect-1.3.tar.gz?channel=stable",
         "Download",
         {"https://corvena.com/download/CorvenaConnect-1.3.tar.gz?channel=stable"}},
        {"Later", "https://corvena.com/download", "Later", {}},
        {"text with spaces", "download it from our site", "Download", {}},
        {"empty text", "", "Download", {}},
        {"characters a URL cannot hold", "https://corvena.com/<latest>", "Download", {}},
        {"plain http, upper-case scheme", "HTTP://corvena.com/dl", "Download", {"HTTP://corvena.com/dl"}},
        {"a local file", "file:///home/me/.local/share/applications/x.desktop", "Download", {}},
        {"another program's handler", "steam://run/1", "Download", {}},
        {"a script", "javascript:alert(1)", "Download", {}},
        {"a relative reference", "/download/latest", "Download", {}},
    };
    for (const auto& c : cases) {
        // A new opener for each case, so its list holds nothing from the rows before.
        doubles::RecordingUrlOpener desktop;
        UpdateChecker subject(defaults, session, mainQueue, user, application, desktop, bundle, clock);
        user.pressButton(c.button);
        subject.checkForUpdates();
        // The address goes through the page's escaping and back, so the one with angle brackets
        // reaches the checker with them in place and is turned down as a URL, not as a broken
        // manifest.
        ASSERT_TRUE(session.respond(page(manifest("1.3", "", c.downloadUrl))));
        mainQueue.runUntilIdle();
        EXPECT_EQ(user.unansweredAlerts(), 0u) << c.name;
        EXPECT_EQ(desktop.opened, c.opened) << c.name;
    }
}

TEST_F(UpdateCheckerTest, LaterRemembersNothing)
{
    // One answer for each of the two checks. The second offers the same version again, which shows
    // that Later stores no version to skip.
    user.pressButton("Later");
    user.pressButton("Later");
    checkAgainst(page(manifest("1.3")));
    checkAgainst(page(manifest("1.3")));
    ASSERT_EQ(user.shownAlerts().size(), 2u);
    EXPECT_EQ(user.shownAlerts()[1].messageText, "Update Available");
}

TEST_F(UpdateCheckerTest, ChecksAskedForWhileOneRunsJoinIt)
{
    // Many clicks, one download and one alert; the next click after it starts a new check.
    user.pressButton("OK");
    // The first call starts the download, and the other 299 find it running and send nothing.
    for (int i = 0; i < 300; ++i) {
        checker->checkForUpdates();
    }
    ASSERT_EQ(session.pendingCount(), 1u);
    ASSERT_TRUE(session.fail());
    mainQueue.runUntilIdle();
    ASSERT_EQ(user.shownAlerts().size(), 1u);
    EXPECT_EQ(user.shownAlerts()[0].messageText, "Couldn't Check for Updates");
    // The alert has been answered and its check is over, so this click gets a request of its own.
    checker->checkForUpdates();
    EXPECT_EQ(session.pendingCount(), 1u);
    ASSERT_TRUE(session.fail());
    // Scripted after the request failed but still in time, since the alert comes up in the queue
    // run that follows.
    user.pressButton("OK");
    mainQueue.runUntilIdle();
    EXPECT_EQ(user.shownAlerts().size(), 2u);

    // The user's click joins the quiet launch check: its outcome is shown.
    user.pressButton("OK");
    checker->check(true);
    checker->checkForUpdates();
    ASSERT_EQ(session.pendingCount(), 1u);
    // The running version is 1.2 as well, an outcome that a silent check keeps to itself. The
    // alert can therefore appear only if the click turned the check under way into one the user
    // asked for.
    ASSERT_TRUE(session.respond(page(manifest("1.2"))));
    mainQueue.runUntilIdle();
    ASSERT_EQ(user.shownAlerts().size(), 3u);
    EXPECT_EQ(user.shownAlerts()[2].messageText, "You're Up to Date");

    // Clicks while the alert is open start nothing: no second download, no alert behind it.
    user.answerAlert({"OK", 0, -1, std::nullopt, [this] {
                          // Runs while the alert is open. The check counts as running until its
                          // alert is closed, so both calls join it and leave no request behind.
                          checker->checkForUpdates();
                          checker->checkForUpdates();
                      }});
    checker->checkForUpdates();
    ASSERT_TRUE(session.fail());
    mainQueue.runUntilIdle();
    // A request started from inside the alert would still be pending here, because nothing has
    // answered it.
    EXPECT_EQ(session.pendingCount(), 0u);
    EXPECT_EQ(user.shownAlerts().size(), 4u);
}

TEST_F(UpdateCheckerTest, ResultForACheckerThatIsGoneIsDropped)
{
    // Gone before the download finished.
    checker->checkForUpdates();
    // The session still holds the request, so the response below arrives for a checker that no
    // longer exists. Its completion has to notice this and must not touch the destroyed object.
    checker.reset();
    ASSERT_TRUE(session.respond(page(manifest("1.3"))));
    mainQueue.runUntilIdle();

    // Gone after the download finished but before the main queue ran.
    checker = makeChecker();
    checker->checkForUpdates();
    ASSERT_TRUE(session.respond(page(manifest("1.3"))));
    // The result is already waiting on the main queue when the checker goes, so the same test for
    // a living checker is needed there too, not just when the download completes.
    checker.reset();
    // At least one task must have run. Otherwise the missing alert would only show that nothing
    // had been queued, not that the queued result was dropped.
    EXPECT_GE(mainQueue.runUntilIdle(), 1);

    EXPECT_TRUE(user.shownAlerts().empty());
    EXPECT_EQ(application.activations, 0);
}

} // namespace
} // namespace cc
