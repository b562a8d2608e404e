#pragma once

namespace cc::platform {

// Launching the application at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool isEnabled() const = 0;
    // False when the change could not be made.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
};

} // namespace cc::platform
