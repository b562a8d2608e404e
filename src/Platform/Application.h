#pragma once

#include <optional>
#include <string>

namespace cc::platform {

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// The application delegate's callbacks, both on the main thread.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillTerminate() = 0;
};

class InstanceRequestHandler;
class ServicesProvider;

// The shared application object.
class Application {
public:
    virtual ~Application() = default;
    // Not owned; must outlive `run`.
    virtual void setDelegate(ApplicationDelegate* delegate) = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Runs the event loop; returns when the application terminates.
    virtual int run() = 0;
    // Ends the event loop in order: the delegate's `applicationWillTerminate` runs first.
    virtual void terminate() = 0;
    // Brings this application to the front, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;
    // Makes the image at `path` the application icon; false when it cannot be loaded.
    virtual bool setApplicationIconImage(const std::string& imagePath) = 0;
    // Not owned; answers the file-manager service requests from then on.
    virtual void setServicesProvider(ServicesProvider* provider) = 0;
    // Not owned; answers the status and show-preferences requests from then on (a platform
    // that has no way to ask a running instance ignores it).
    virtual void setInstanceRequestHandler(InstanceRequestHandler* handler) { static_cast<void>(handler); }
};

} // namespace cc::platform
