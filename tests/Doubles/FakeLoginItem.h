#pragma once

#include "Platform/LoginItem.h"

namespace cc::doubles {

// A login item whose changes succeed unless the test says they fail.
class FakeLoginItem final : public platform::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    bool registerItem() override
    {
        ++registrations;
        if (failChanges) {
            return false;
        }
        enabled = true;
        return true;
    }
    bool unregisterItem() override
    {
        ++unregistrations;
        if (failChanges) {
            return false;
        }
        enabled = false;
        return true;
    }

    bool enabled = false;
    bool failChanges = false;
    int registrations = 0;
    int unregistrations = 0;
};

} // namespace cc::doubles
