#include "Platform/Portable/Url.h"

namespace cc::platform {

namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreserved(char c)
{
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c)
{
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

bool isPchar(char c)
{
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

bool isQueryChar(char c)
{
    return isPchar(c) || c == '/' || c == '?';
}

bool isPathChar(char c)
{
    return isPchar(c) || c == '/';
}

bool isUserinfoChar(char c)
{
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}

bool isRegNameChar(char c)
{
    return isUnreserved(c) || isSubDelim(c);
}

bool isIpLiteralChar(char c)
{
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}

// Every character passes `allowed` or starts a valid percent escape.
template <typename Allowed>
bool isValidComponent(std::string_view text, Allowed allowed)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme)
{
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (const char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

int hexValue(char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

// Query item names and values keep what a query may hold, except "&" and "=".
bool isQueryItemChar(char c)
{
    return isQueryChar(c) && c != '&' && c != '=';
}

std::string percentEncoded(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (isQueryItemChar(c)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string decodedOrRaw(std::string_view text)
{
    auto decoded = removingPercentEncoding(text);
    return decoded ? std::move(*decoded) : std::string(text);
}

} // namespace

std::optional<std::string> removingPercentEncoding(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < 3 || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return std::nullopt;
        }
        decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return decoded;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view text)
{
    UrlComponents parts;
    std::string_view rest = text;

    // scheme ":" — the first ":" before any "/", "?" or "#".
    if (const auto colon = rest.find_first_of(":/?#"); colon != std::string_view::npos && rest[colon] == ':') {
        const auto scheme = rest.substr(0, colon);
        if (!isValidScheme(scheme)) {
            return std::nullopt; // a relative path's first segment may not hold ":"
        }
        parts.scheme_ = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(authority.size());

        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            if (!isValidComponent(userinfo, isUserinfoChar)) {
                return std::nullopt;
            }
            parts.userinfo_ = std::string(userinfo);
            authority.remove_prefix(at + 1);
        }

        std::string_view host;
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos || close < 2
                || !isValidComponent(authority.substr(1, close - 1), isIpLiteralChar)) {
                return std::nullopt;
            }
            host = authority.substr(0, close + 1);
        } else {
            host = authority.substr(0, authority.find(':'));
            if (!isValidComponent(host, isRegNameChar)) {
                return std::nullopt;
            }
        }
        authority.remove_prefix(host.size());
        if (!authority.empty()) {
            if (authority.front() != ':') {
                return std::nullopt;
            }
            const auto port = authority.substr(1);
            for (const char c : port) {
                if (!isDigit(c)) {
                    return std::nullopt;
                }
            }
            parts.port_ = std::string(port);
        }
        parts.host_ = std::string(host);
    }

    const auto pathEnd = rest.find_first_of("?#");
    const auto path = rest.substr(0, pathEnd);
    if (!isValidComponent(path, isPathChar)) {
        return std::nullopt;
    }
    parts.path_ = std::string(path);
    rest.remove_prefix(path.size());

    if (!rest.empty() && rest.front() == '?') {
        rest.remove_prefix(1);
        const auto query = rest.substr(0, rest.find('#'));
        if (!isValidComponent(query, isQueryChar)) {
            return std::nullopt;
        }
        parts.query_ = std::string(query);
        rest.remove_prefix(query.size());
    }

    if (!rest.empty()) { // "#"
        const auto fragment = rest.substr(1);
        if (!isValidComponent(fragment, isQueryChar)) {
            return std::nullopt;
        }
        parts.fragment_ = std::string(fragment);
    }
    return parts;
}

std::optional<std::vector<UrlQueryItem>> UrlComponents::queryItems() const
{
    if (!query_) {
        return std::nullopt;
    }
    std::vector<UrlQueryItem> items;
    if (query_->empty()) {
        return items;
    }
    std::string_view rest = *query_;
    while (true) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        UrlQueryItem item;
        if (const auto eq = pair.find('='); eq != std::string_view::npos) {
            item.name = decodedOrRaw(pair.substr(0, eq));
            item.value = decodedOrRaw(pair.substr(eq + 1));
        } else {
            item.name = decodedOrRaw(pair);
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return items;
}

void UrlComponents::setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items)
{
    if (!items) {
        query_.reset();
        return;
    }
    std::string query;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (i > 0) {
            query += '&';
        }
        query += percentEncoded(item.name);
        if (item.value) {
            query += '=';
            query += percentEncoded(*item.value);
        }
    }
    query_ = std::move(query);
}

std::string UrlComponents::string() const
{
    std::string text;
    if (scheme_) {
        text += *scheme_;
        text += ':';
    }
    if (host_) {
        text += "//";
        if (userinfo_) {
            text += *userinfo_;
            text += '@';
        }
        text += *host_;
        if (port_) {
            text += ':';
            text += *port_;
        }
    }
    text += path_;
    if (query_) {
        text += '?';
        text += *query_;
    }
    if (fragment_) {
        text += '#';
        text += *fragment_;
    }
    return text;
}

std::optional<Url> UrlComponents::url() const
{
    return Url::parse(string());
}

std::optional<Url> Url::parse(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    auto components = UrlComponents::parse(text);
    if (!components) {
        return std::nullopt;
    }
    return Url(std::string(text), std::move(*components));
}

} // namespace cc::platform
