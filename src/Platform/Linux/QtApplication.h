#pragma once

#include "Platform/Application.h"
#include "Platform/Portable/UniqueFd.h"

#include <memory>

class QApplication;
class QObject;
class QSocketNotifier;

namespace cc::platform::linux_backend {

class DesktopColorScheme;
class ServiceErrorAlert;
class ServicesSocket;

// The application object over QApplication. Never quits when its last window closes.
// SIGTERM and SIGINT terminate it in order, as `terminate` does. One per process.
class QtApplication final : public Application {
public:
    // Creates the process's QApplication from the command line (which must outlive this
    // object), or uses the one that already exists.
    QtApplication(int& argc, char** argv);
    ~QtApplication() override;
    QtApplication(const QtApplication&) = delete;
    QtApplication& operator=(const QtApplication&) = delete;

    void setDelegate(ApplicationDelegate* delegate) override;
    void setActivationPolicy(ActivationPolicy policy) override;
    // Calls the delegate's `applicationDidFinishLaunching` once the loop runs; returns 0 after
    // `terminate`.
    int run() override;
    // Calls the delegate's `applicationWillTerminate` (once), then ends every running event
    // loop, nested modal ones included.
    void terminate() override;
    void activateIgnoringOtherApps() override;
    bool setApplicationIconImage(const std::string& imagePath) override;
    void setServicesProvider(ServicesProvider* provider) override;
    void setInstanceRequestHandler(InstanceRequestHandler* handler) override { instanceRequests_ = handler; }

    ActivationPolicy activationPolicy() const { return policy_; }
    ServicesProvider* servicesProvider() const { return servicesProvider_; }

    // Takes the socket this process acquired; it lives as long as this object, and goes
    // before the QApplication does. Once launching has finished, each request on it runs the
    // services provider's `performService` on the main thread and is answered with the
    // service's error slot.
    void setServicesSocket(std::unique_ptr<ServicesSocket> socket);

private:
    class ActivationFilter;

    void finishLaunching();
    void startAnsweringServiceRequests();
    void signalReceived();

    std::unique_ptr<QApplication> ownedApplication_;
    std::unique_ptr<DesktopColorScheme> colorScheme_;
    std::unique_ptr<ServiceErrorAlert> serviceErrorAlert_;
    std::unique_ptr<QObject> context_;
    ApplicationDelegate* delegate_ = nullptr;
    ServicesProvider* servicesProvider_ = nullptr;
    InstanceRequestHandler* instanceRequests_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    bool terminated_ = false;
    UniqueFd signalRead_;
    UniqueFd signalWrite_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    std::unique_ptr<ActivationFilter> activationFilter_;
    std::unique_ptr<ServicesSocket> servicesSocket_;
};

} // namespace cc::platform::linux_backend
