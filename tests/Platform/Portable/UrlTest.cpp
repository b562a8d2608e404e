#include "Platform/Portable/Url.h"

#include <gtest/gtest.h>

namespace cc::platform {
namespace {

using Opt = std::optional<std::string>;

TEST(Url, ParsesReferencesAndRejectsWhatAUrlCannotHold)
{
    struct Case {
        const char* text;
        bool valid;
        Opt scheme = {};
        Opt host = {};
        const char* path = "";
        Opt query = {};
        Opt fragment = {};
        Opt user = {};
        Opt port = {};
    };
    const Case cases[] = {
        {"https://corvena.com/updates", true, "https", "corvena.com", "/updates"},
        {"https://app.corvena.com", true, "https", "app.corvena.com", ""},
        {"HTTPS://Corvena.COM:8443/a%20b/?q=1&r=/x?y#top",
         true,
         "HTTPS",
         "Corvena.COM",
         "/a%20b/",
         "q=1&r=/x?y",
         "top",
         {},
         "8443"},
        {"http://user:pw@127.0.0.1:8080/", true, "http", "127.0.0.1", "/", {}, {}, "user:pw", "8080"},
        {"http://[::1]:80/x", true, "http", "[::1]", "/x", {}, {}, {}, "80"},
        {"http://host:/", true, "http", "host", "/", {}, {}, {}, ""},
        {"http://", true, "http", "", ""},
        {"mailto:team@corvena.com", true, "mailto", {}, "team@corvena.com"},
        {"x-apple.systempreferences:com.apple.preference.keyboard?Shortcuts_Services",
         true,
         "x-apple.systempreferences",
         {},
         "com.apple.preference.keyboard",
         "Shortcuts_Services"},
        {"file:///home/me/a%C3%A9.wav", true, "file", "", "/home/me/a%C3%A9.wav"},
        {"relative/path?x", true, {}, {}, "relative/path", "x"},
        {"//corvena.com/updates", true, {}, "corvena.com", "/updates"},
        {"?only=query", true, {}, {}, "", "only=query"},
        {"#", true, {}, {}, "", {}, ""},
        {"-x", true, {}, {}, "-x"},
        {"https://corvena.com/$(touch%20x);'!*", true, "https", "corvena.com", "/$(touch%20x);'!*"},
        {"", false},
        {"download it from our site", false},
        {"https://corvena.com/a b", false},
        {" https://corvena.com", false},
        {"https://corvena.com/\n", false},
        {"https://corvena.com/\"x\"", false},
        {"https://corvena.com/<x>", false},
        {"https://corvena.com/a\\b", false},
        {"https://corvena.com/{x}", false},
        {"https://corvena.com/a|b", false},
        {"https://corvena.com/^", false},
        {"https://corvena.com/`", false},
        {"https://corvena.com/caf\xC3\xA9", false},
        {"https://corvena.com/100%", false},
        {"https://corvena.com/%zz", false},
        {"https://corvena.com/a#b#c", false},
        {"https://corvena.com/[x]", false},
        {"https://cor vena.com/", false},
        {"https://corvena.com:80a/", false},
        {"https://[::1/", false},
        {"https://a@b@c/", false},
        {"1http://corvena.com", false},
        {"ht_tp://corvena.com", false},
        {":no-scheme", false},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.text);
        ASSERT_EQ(url.has_value(), c.valid) << c.text;
        if (!url) {
            continue;
        }
        const auto& parts = url->components();
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->isAbsolute(), c.scheme.has_value()) << c.text;
        EXPECT_EQ(parts.scheme(), c.scheme) << c.text;
        EXPECT_EQ(parts.percentEncodedHost(), c.host) << c.text;
        EXPECT_EQ(parts.percentEncodedPath(), c.path) << c.text;
        EXPECT_EQ(parts.percentEncodedQuery(), c.query) << c.text;
        EXPECT_EQ(parts.percentEncodedFragment(), c.fragment) << c.text;
        EXPECT_EQ(parts.percentEncodedUser(), c.user) << c.text;
        EXPECT_EQ(parts.port(), c.port) << c.text;
        EXPECT_EQ(parts.string(), c.text) << c.text;
    }
}

TEST(UrlComponents, QueryItemsReplaceTheQueryAndAreEncodedAsQueryItems)
{
    struct Case {
        const char* base;
        std::vector<UrlQueryItem> items;
        const char* url;
    };
    const Case cases[] = {
        {"https://app.corvena.com",
         {{"prefillFolder", "/my set"}, {"title", "My Set"}, {"autoscan", "1"}},
         "https://app.corvena.com?prefillFolder=/my%20set&title=My%20Set&autoscan=1"},
        {"https://app.corvena.com",
         {{"prefillFolder", "/mixes 2"}, {"title", "Mixes"}, {"autoscan", "1"}},
         "https://app.corvena.com?prefillFolder=/mixes%202&title=Mixes&autoscan=1"},
        {"https://app.corvena.com?old=1&keep=no#frag",
         {{"title", "Caf\u00E9 \u2014 B\u00E9b\u00E9"}},
         "https://app.corvena.com?title=Caf%C3%A9%20%E2%80%94%20B%C3%A9b%C3%A9#frag"},
        {"http://localhost:3000/app/",
         {{"title", "R&B = soul"}},
         "http://localhost:3000/app/?title=R%26B%20%3D%20soul"},
        {"https://app.corvena.com",
         {{"title", "a+b/c?d:e@f;g,h'i!j*k(l)m$n~o"}},
         "https://app.corvena.com?title=a+b/c?d:e@f;g,h'i!j*k(l)m$n~o"},
        {"https://app.corvena.com",
         {{"title", "100% #1 \"hit\" <b>{x}|^`\\"}},
         "https://app.corvena.com?title=100%25%20%231%20%22hit%22%20%3Cb%3E%7Bx%7D%7C%5E%60%5C"},
        {"https://app.corvena.com", {{"n&m=", std::nullopt}, {"", ""}}, "https://app.corvena.com?n%26m%3D&="},
        {"https://app.corvena.com", {}, "https://app.corvena.com?"},
    };
    for (const auto& c : cases) {
        auto parts = UrlComponents::parse(c.base);
        ASSERT_TRUE(parts.has_value()) << c.base;
        parts->setQueryItems(c.items);
        const auto url = parts->url();
        ASSERT_TRUE(url.has_value()) << c.url;
        EXPECT_EQ(url->absoluteString(), c.url);
        EXPECT_EQ(parts->queryItems(), c.items) << c.url;
    }
}

TEST(UrlComponents, QueryItemsAreReadBackDecoded)
{
    const auto parts = UrlComponents::parse("https://x.test/?a=1&b&c=&=d&e=x=y&f=%E2%80%94+%2B&&");
    ASSERT_TRUE(parts.has_value());
    const std::vector<UrlQueryItem> expected = {
        {"a", "1"},   {"b", std::nullopt}, {"c", ""},          {"", "d"},
        {"e", "x=y"}, {"f", "\u2014++"},   {"", std::nullopt}, {"", std::nullopt},
    };
    EXPECT_EQ(parts->queryItems(), expected);

    EXPECT_FALSE(UrlComponents::parse("https://x.test/")->queryItems().has_value());
    EXPECT_EQ(UrlComponents::parse("https://x.test/?")->queryItems(), std::vector<UrlQueryItem>{});

    auto cleared = UrlComponents::parse("https://x.test/?a=1#f");
    cleared->setQueryItems(std::nullopt);
    EXPECT_EQ(cleared->url()->absoluteString(), "https://x.test/#f");
}

TEST(UrlComponents, TextThatIsNoReferenceFormsNoComponents)
{
    EXPECT_FALSE(UrlComponents::parse("not a url").has_value());
    EXPECT_FALSE(UrlComponents::parse("https://app.corvena.com:port").has_value());
    EXPECT_FALSE(UrlComponents().url().has_value());
}

TEST(UrlComponents, RemovingPercentEncoding)
{
    EXPECT_EQ(removingPercentEncoding("a%20b%2fc%C3%A9"), "a b/c\u00E9");
    EXPECT_EQ(removingPercentEncoding("plain+text"), "plain+text");
    EXPECT_FALSE(removingPercentEncoding("100%").has_value());
    EXPECT_FALSE(removingPercentEncoding("%g0").has_value());
}

} // namespace
} // namespace cc::platform
