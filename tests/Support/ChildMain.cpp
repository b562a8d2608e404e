#include "Support/ChildMain.h"

#include <cstdlib>
#include <map>
#include <string>

namespace cc::testsupport {

namespace {

std::map<std::string, ChildMain>& registry()
{
    static std::map<std::string, ChildMain> mains;
    return mains;
}

} // namespace

bool registerChildMain(const char* name, ChildMain main)
{
    registry()[name] = main;
    return true;
}

ChildMain childMainFromEnvironment()
{
    const char* name = std::getenv("CC_TEST_CHILD");
    if (name == nullptr) {
        return nullptr;
    }
    const auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

} // namespace cc::testsupport
