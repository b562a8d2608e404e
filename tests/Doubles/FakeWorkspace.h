#pragma once

#include "Platform/Workspace.h"

#include <algorithm>
#include <map>

namespace cc::doubles {

// Running applications set by the test; `post` delivers a workspace notice to the observers
// of that name, in the order they were added.
class FakeWorkspace final : public platform::Workspace {
public:
    std::vector<platform::RunningApplication> runningApplications() const override
    {
        ++listings;
        return applications;
    }
    Token addObserver(platform::WorkspaceNotification name, platform::Job handler) override
    {
        const Token token = nextToken_++;
        observers_.push_back({token, name, std::move(handler)});
        return token;
    }
    void removeObserver(Token token) override
    {
        observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                        [token](const Entry& entry) { return entry.token == token; }),
                         observers_.end());
    }

    void post(platform::WorkspaceNotification name)
    {
        const auto entries = observers_;
        for (const auto& entry : entries) {
            if (entry.name == name) {
                entry.handler();
            }
        }
    }
    std::size_t observerCount(platform::WorkspaceNotification name) const
    {
        return static_cast<std::size_t>(std::count_if(observers_.begin(), observers_.end(),
                                                      [name](const Entry& entry) { return entry.name == name; }));
    }
    std::size_t observerCount() const { return observers_.size(); }

    std::vector<platform::RunningApplication> applications;
    mutable int listings = 0;

private:
    struct Entry {
        Token token;
        platform::WorkspaceNotification name;
        platform::Job handler;
    };
    std::vector<Entry> observers_;
    Token nextToken_ = 1;
};

} // namespace cc::doubles
