#pragma once

#include <optional>
#include <string>

namespace cc::platform {

// A sandboxed application reaches files the user lent it through the desktop's document store
// under names of the store's own; this tells the names the rest of the system knows them by.
// Safe to call from any thread; may wait briefly for the store.
class HostPaths {
public:
    virtual ~HostPaths() = default;
    // The path `path` stands for; absent when it is not a name of the store, or the store does
    // not tell.
    virtual std::optional<std::string> hostPath(const std::string& path) const = 0;
};

} // namespace cc::platform
