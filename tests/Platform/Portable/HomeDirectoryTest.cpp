/*
 * Checks that the home directory comes from HOME when it holds text, and from the user's account
 * record otherwise. The environment belongs to the whole process, so a guard object restores it
 * when the test ends.
 */
#include "Platform/Portable/HomeDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Sets HOME for one test and puts the old value back.
class HomeVariable {
public:
    HomeVariable()
    {
        // An unset HOME leaves saved_ without a value, distinct from a saved empty string, so the
        // destructor knows whether to set or unset.
        if (const char* value = std::getenv("HOME")) {
            saved_ = value;
        }
    }
    ~HomeVariable()
    {
        if (saved_) {
            setenv("HOME", saved_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    HomeVariable(const HomeVariable&) = delete;
    HomeVariable& operator=(const HomeVariable&) = delete;

private:
    std::optional<std::string> saved_;
};

std::string accountHome()
{
    // The C library owns this record, so the path is returned as a copy.
    const passwd* record = getpwuid(getuid());
    return record && record->pw_dir ? record->pw_dir : "";
}

} // namespace

TEST(HomeDirectory, IsHomeWhenSetElseTheAccountsHome)
{
    HomeVariable restore;
    setenv("HOME", "/home/producer", 1);
    EXPECT_EQ(cc::platform::homeDirectory(), "/home/producer");

    setenv("HOME", "", 1);
    EXPECT_EQ(cc::platform::homeDirectory(), accountHome()) << "an empty HOME is no home";
    unsetenv("HOME");
    EXPECT_EQ(cc::platform::homeDirectory(), accountHome());
    EXPECT_FALSE(accountHome().empty()) << "this machine's account has a home";
}
