#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform {

class Url;

// One name-value pair of a URL query, decoded. A value that is absent gives "name" alone in
// the query, an empty one "name=".
struct UrlQueryItem {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const UrlQueryItem&, const UrlQueryItem&) = default;
};

// The parts of a URL reference (RFC 3986), each kept in its percent-encoded form. Parsing
// accepts an absolute URL or a relative reference and rejects text with characters a URL
// may not hold (spaces, quotes, angle brackets, non-ASCII, a "%" not followed by two hex
// digits, …) or with a malformed scheme, host or port.
class UrlComponents {
public:
    UrlComponents() = default;
    static std::optional<UrlComponents> parse(std::string_view text);

    const std::optional<std::string>& scheme() const { return scheme_; }
    // Present when the reference has an authority ("//…"), possibly empty.
    const std::optional<std::string>& percentEncodedHost() const { return host_; }
    const std::optional<std::string>& percentEncodedUser() const { return userinfo_; }
    const std::optional<std::string>& port() const { return port_; }
    const std::string& percentEncodedPath() const { return path_; }
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

    // The query split at "&" and at each item's first "=", percent-decoded (an item that does
    // not decode is kept as it stands); absent when there is no query, empty for an empty one.
    std::optional<std::vector<UrlQueryItem>> queryItems() const;
    // Replaces the whole query. Names and values are percent-encoded: everything a query may
    // hold stays as it is ("/", "?", ":", "@", "+", …) except "&" and "=", which are encoded,
    // as are spaces, "%", "#" and every non-ASCII byte (so a character's UTF-8 bytes).
    // An empty list gives an empty query ("?"), an absent one no query.
    void setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items);

    // The reference put back together.
    std::string string() const;
    // The URL the parts form; absent when they form none (no part at all).
    std::optional<Url> url() const;

private:
    std::optional<std::string> scheme_;
    std::optional<std::string> userinfo_;
    std::optional<std::string> host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// A parsed URL reference with the text it was made from.
class Url {
public:
    // Absent for text that is not a URL reference (empty text included).
    static std::optional<Url> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    const UrlComponents& components() const { return components_; }
    // A URL with a scheme; a relative reference has none.
    bool isAbsolute() const { return components_.scheme().has_value(); }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

private:
    Url(std::string text, UrlComponents components) : text_(std::move(text)), components_(std::move(components)) {}
    std::string text_;
    UrlComponents components_;
};

// Percent-decodes `text`; absent when a "%" is not followed by two hex digits.
std::optional<std::string> removingPercentEncoding(std::string_view text);

} // namespace cc::platform
