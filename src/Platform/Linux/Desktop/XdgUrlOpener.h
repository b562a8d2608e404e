#pragma once

#include "Platform/Workspace.h"

#include <chrono>
#include <string>

namespace cc::platform::linux_backend {

// Hands URLs to the desktop through `xdg-open URL`, run without a shell with the URL as its
// one argument. The answer is xdg-open's own exit status (0: opened), not a guess from
// starting it. Only absolute URLs are handed over: xdg-open would take a relative reference
// for a local file, and an argument starting with "-" for an option.
class XdgUrlOpener final : public UrlOpener {
public:
    // `program` is looked up on PATH unless it holds a "/". A run that takes longer than
    // `timeout` is left running (xdg-open's generic fallback waits for the browser) and
    // counts as opened; it is reaped in the background.
    explicit XdgUrlOpener(std::string program = "xdg-open",
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

    bool openURL(const std::string& url) override;

private:
    std::string program_;
    std::chrono::milliseconds timeout_;
};

} // namespace cc::platform::linux_backend
