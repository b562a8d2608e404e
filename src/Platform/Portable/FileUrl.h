#pragma once

#include <iosfwd>
#include <string>

namespace cc::platform {

// A file URL: an absolute path in the file system, with the path arithmetic the components
// use. Two URLs are equal when their paths are equal.
class FileUrl {
public:
    FileUrl() = default;
    // From a path, as given (the path is not normalised).
    static FileUrl fromPath(std::string path);

    const std::string& path() const { return path_; }
    // The last path component ("" for "/" or an empty path); trailing slashes are ignored.
    std::string lastPathComponent() const;
    // The URL with its last component removed ("/a/b" -> "/a", "/a" -> "/").
    FileUrl deletingLastPathComponent() const;
    // The URL with `component` appended as one path component.
    FileUrl appendingPathComponent(const std::string& component) const;
    // The part of the last component after its last dot, "" when there is none.
    std::string pathExtension() const;

    friend bool operator==(const FileUrl&, const FileUrl&) = default;

private:
    explicit FileUrl(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// How test failures and diagnostics show a URL: `FileUrl("/the/path")`.
void PrintTo(const FileUrl& url, std::ostream* os);

} // namespace cc::platform
