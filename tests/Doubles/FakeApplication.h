#pragma once

#include "Platform/Application.h"

#include <functional>
#include <string>
#include <vector>

namespace cc::doubles {

// An application object that records what it was asked to do.
class FakeApplication final : public platform::Application {
public:
    void setDelegate(platform::ApplicationDelegate* delegate) override { delegate_ = delegate; }
    void setActivationPolicy(platform::ActivationPolicy policy) override { policy_ = policy; }
    int run() override
    {
        if (delegate_) {
            delegate_->applicationDidFinishLaunching();
        }
        return 0;
    }
    void terminate() override
    {
        if (delegate_) {
            delegate_->applicationWillTerminate();
        }
        ++terminations;
    }
    void activateIgnoringOtherApps() override { ++activations; }
    bool setApplicationIconImage(const std::string& imagePath) override
    {
        if (onSetIcon) {
            onSetIcon();
        }
        iconPath = imagePath;
        return true;
    }
    void setServicesProvider(platform::ServicesProvider* provider) override { servicesProvider = provider; }

    platform::ApplicationDelegate* delegate() const { return delegate_; }
    platform::ActivationPolicy policy() const { return policy_; }

    int activations = 0;
    int terminations = 0;
    std::string iconPath;
    std::function<void()> onSetIcon; // runs when the icon is set, before it is recorded
    platform::ServicesProvider* servicesProvider = nullptr;

private:
    platform::ApplicationDelegate* delegate_ = nullptr;
    platform::ActivationPolicy policy_ = platform::ActivationPolicy::regular;
};

} // namespace cc::doubles
