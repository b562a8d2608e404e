#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {

// The user's folders by the XDG base-directory rules: the variable when it holds an absolute
// path, else the default below the home folder.
std::filesystem::path xdgConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path xdgDataHome(); // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path xdgStateHome(); // $XDG_STATE_HOME, else ~/.local/state
// The system's folders, most important first: the variable's absolute entries, else the default.
std::vector<std::filesystem::path> xdgConfigDirs(); // $XDG_CONFIG_DIRS, else /etc/xdg
std::vector<std::filesystem::path> xdgDataDirs(); // $XDG_DATA_DIRS, else /usr/local/share:/usr/share

// A key-file (desktop entry) string value: the backslash and the control characters a line
// cannot hold escaped.
std::string keyFileString(std::string_view text);

// Replaces `path` with `content` in one step: written to a temporary file in the same folder
// with mode `mode`, flushed to disk, then renamed over it. The folder must exist. False (and
// nothing changed) when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& content, mode_t mode);

// Where a write to a file the user keeps in their folders goes, by one rule for every such
// file: a regular file the user owns is replaced in place; a symbolic link the user owns
// (every link of a chain), whose final target is a regular file the user owns, is written
// through to that target, in the target's folder, so dotfiles managed as links stay links.
struct UserFileTarget {
    enum class Kind {
        absent, // nothing there: a new file may be made at `path`
        regular, // write to `path` (the final target when the name was a link)
        refused, // a link or file of someone else, a dangling link, a FIFO, a folder...: leave it
    };
    Kind kind = Kind::refused;
    std::filesystem::path path;
};
UserFileTarget userFileTarget(const std::filesystem::path& path);

} // namespace cc::platform::linux_backend
