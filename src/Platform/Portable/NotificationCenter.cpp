#include "Platform/Portable/NotificationCenter.h"

#include <algorithm>

namespace cc::platform {

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer)
{
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    entries_.push_back({token, name, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const std::string& name, const UserInfo& userInfo)
{
    // Observers run outside the lock, so they may add or remove observers or post again.
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.name == name) {
                matching.push_back(entry.observer);
            }
        }
    }
    for (const auto& observer : matching) {
        observer(userInfo);
    }
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

} // namespace cc::platform
