#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace cc::platform {

// A value in a notification's user info. Observers test the type they expect.
using NotificationValue = std::variant<std::string, std::int64_t, bool>;
using UserInfo = std::map<std::string, NotificationValue>;

// The in-process notification center: observers are called synchronously, on the posting
// thread, in the order they were added. Safe to use from any thread.
class NotificationCenter {
public:
    using Observer = std::function<void(const UserInfo&)>;
    using Token = std::uint64_t;

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, const UserInfo& userInfo = {});

    // The process's default center.
    static NotificationCenter& defaultCenter();

private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

// The application's in-process notification names.
namespace notifications {
inline constexpr const char* bounceAdded = "bounceAdded";
inline constexpr const char* openPreferences = "openPreferences";
} // namespace notifications

} // namespace cc::platform
