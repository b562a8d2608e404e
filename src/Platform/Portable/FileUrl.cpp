/*
 * Does path arithmetic on the text alone: nothing here touches the disk, resolves ".." or
 * collapses repeated slashes inside a path. Taking a path apart ignores trailing slashes, and each
 * operation returns a new value, leaving the URL it started from unchanged.
 */
#include "Platform/Portable/FileUrl.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace cc::platform {

namespace {

std::string_view trimmedOfTrailingSlashes(std::string_view path)
{
    // Stops at one character so that "/" survives; "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

} // namespace

FileUrl FileUrl::fromPath(std::string path)
{
    return FileUrl(std::move(path));
}

std::string FileUrl::lastPathComponent() const
{
    const auto path = trimmedOfTrailingSlashes(path_);
    if (path == "/") {
        return "/";
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

FileUrl FileUrl::deletingLastPathComponent() const
{
    const auto path = trimmedOfTrailingSlashes(path_);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return FileUrl(std::string());
    }
    // In "/a" the only slash is the root itself, and cutting before it would leave an empty path.
    if (slash == 0) {
        return FileUrl("/");
    }
    return FileUrl(std::string(path.substr(0, slash)));
}

FileUrl FileUrl::appendingPathComponent(const std::string& component) const
{
    if (path_.empty() || path_.back() == '/') {
        return FileUrl(path_ + component);
    }
    return FileUrl(path_ + "/" + component);
}

std::string FileUrl::pathExtension() const
{
    const auto name = lastPathComponent();
    const auto dot = name.rfind('.');
    // A final dot gives no extension, but a leading one counts: ".profile" gives "profile".
    if (dot == std::string::npos || dot + 1 == name.size() || name == "/") {
        return {};
    }
    return name.substr(dot + 1);
}

void PrintTo(const FileUrl& url, std::ostream* os)
{
    *os << "FileUrl(" << std::quoted(url.path()) << ")";
}

} // namespace cc::platform
