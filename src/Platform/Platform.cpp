#include "Platform/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace cc::platform {

namespace {

std::unique_ptr<Platform>& installed()
{
    static std::unique_ptr<Platform> platform;
    return platform;
}

} // namespace

void install(std::unique_ptr<Platform> platform)
{
    installed() = std::move(platform);
}

Platform& current()
{
    auto& platform = installed();
    if (!platform) {
        std::fputs("Corvena Connect: no platform installed\n", stderr);
        std::abort();
    }
    return *platform;
}

} // namespace cc::platform
