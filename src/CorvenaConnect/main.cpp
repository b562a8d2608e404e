// Process entry: one instance per user, an accessory application with the one delegate.
#include "CorvenaConnect/AppDelegate.h"
#include "Platform/Linux/Desktop/DesktopSession.h"
#include "Platform/Linux/LinuxPlatform.h"
#include "Platform/Linux/QtApplication.h"
#include "Platform/Linux/Services/ServicesSocket.h"

#include <cstdio>
#include <cstdlib>

namespace linux_backend = cc::platform::linux_backend;

int main(int argc, char** argv)
{
    // Started outside a desktop session (an SSH shell, a broken autostart): say so and stop.
    if (const auto message = linux_backend::missingDesktopSessionMessage()) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }

    // The services socket doubles as the single-instance guard; taken before Qt starts.
    auto acquisition = linux_backend::ServicesSocket::tryAcquire();
    if (acquisition.status == linux_backend::ServicesSocket::Status::alreadyRunning) {
        std::fprintf(stderr, "%s\n", acquisition.message.c_str());
        return 0;
    }
    if (acquisition.status == linux_backend::ServicesSocket::Status::failed) {
        std::fprintf(stderr, "Corvena Connect: %s\n", acquisition.message.c_str());
        return 1;
    }

    auto qtApplication = std::make_unique<linux_backend::QtApplication>(argc, argv);
    qtApplication->setServicesSocket(std::move(acquisition.socket));
    cc::platform::install(linux_backend::makeLinuxPlatform(std::move(qtApplication)));

    auto& app = *cc::platform::current().application;
    cc::AppDelegate delegate(cc::AppDelegate::sharedComponents());
    app.setDelegate(&delegate);
    app.setActivationPolicy(cc::platform::ActivationPolicy::accessory);
    const int status = app.run();

    // The shutdown sequence has run and every setting is already on disk. The components are
    // meant to live until the process ends, so nothing is torn down here: they hold Qt objects,
    // and destroying those during static destruction, after Qt's own globals are gone, is not
    // safe. Leaving through _Exit skips that destruction.
    std::fflush(nullptr);
    std::_Exit(status);
}
