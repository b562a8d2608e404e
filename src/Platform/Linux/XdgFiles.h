#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace cc::platform::linux_backend {

// The user's folders by the XDG base-directory rules: the variable when it holds an absolute
// path, else the default below the home folder.
std::filesystem::path xdgConfigHome(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path xdgDataHome();   // $XDG_DATA_HOME, else ~/.local/share

// A key-file (desktop entry) string value: the backslash and the control characters a line
// cannot hold escaped.
std::string keyFileString(std::string_view text);

// Replaces `path` with `content` in one step: written to a temporary file in the same folder
// with mode `mode`, flushed to disk, then renamed over it. The folder must exist. False (and
// nothing changed) when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& content, mode_t mode);

} // namespace cc::platform::linux_backend
