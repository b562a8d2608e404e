#pragma once

#include "Platform/LoginItem.h"

#include <filesystem>
#include <string>

namespace cc::platform::linux_backend {

// One argument of a desktop entry's Exec key, quoted and escaped as the freedesktop rules for
// desktop entries require, ready to be written as the key's value.
std::string desktopExecArgument(const std::string& argument);

// Whether an autostart entry's `content` has the desktop start it (not Hidden=true, not
// X-GNOME-Autostart-enabled=false).
bool autostartEntryStarts(const std::string& content);

// Launch at login through an XDG autostart entry, `<autostart folder>/<app id>.desktop`.
// Enabled while that file exists and does not say it is switched off.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr const char* appId = "com.corvena.CorvenaConnect";

    // `$XDG_CONFIG_HOME/autostart` (default `~/.config/autostart`), starting the running executable.
    XdgAutostartLoginItem();
    XdgAutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable);

    bool isEnabled() const override;
    // Writes the entry (creating the folder), replacing any earlier one in one step.
    bool registerItem() override;
    bool unregisterItem() override;

    std::filesystem::path entryPath() const;

private:
    std::filesystem::path autostartFolder_;
    std::filesystem::path executable_;
};

} // namespace cc::platform::linux_backend
