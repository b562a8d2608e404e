#pragma once

#include "Platform/Portable/FileUrl.h"

#include <optional>
#include <string>
#include <vector>

namespace cc::platform {

struct OpenPanelOptions {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    bool allowsMultipleSelection = false;
    std::string prompt;
    std::string message;
    // The chooser window's title, in title case ("Choose Projects Root Folder"); empty: the
    // app's name.
    std::string title;
    // Where it opens; absent: the home folder.
    std::optional<FileUrl> directoryURL;
};

inline constexpr long modalResponseOK = 1;
inline constexpr long modalResponseCancel = 0;

struct OpenPanelResult {
    long response = modalResponseCancel;
    std::vector<FileUrl> urls; // in the order chosen; empty when none
    std::optional<FileUrl> url() const { return urls.empty() ? std::nullopt : std::optional(urls.front()); }
};

// Runs a folder or file chooser modally on the main thread.
class OpenPanelPresenter {
public:
    virtual ~OpenPanelPresenter() = default;
    virtual OpenPanelResult runModal(const OpenPanelOptions& options) = 0;
};

} // namespace cc::platform
