#pragma once

#include "Platform/UrlSession.h"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cc::doubles {

// A URL session whose downloads finish only when the test answers them, oldest first. Each
// answer runs the completion on a thread of its own (joined before the call returns), as a
// real session's queue would. `onRequest` runs inside `dataTask`, before it returns.
class ScriptedUrlSession final : public platform::UrlSession {
public:
    void dataTask(const std::string& url, Completion completion) override
    {
        if (onRequest) {
            onRequest(url);
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(url);
        pending_.push_back(std::move(completion));
    }

    // Finishes the oldest waiting download with a body; false when none is waiting.
    bool respond(std::string body) { return finish(std::move(body), std::nullopt); }
    // Finishes the oldest waiting download with an error and no body.
    bool fail(std::string error = "The network connection was lost.") { return finish(std::nullopt, std::move(error)); }
    // Finishes the oldest waiting download with the given values.
    bool finish(std::optional<std::string> body, std::optional<std::string> error)
    {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                return false;
            }
            completion = std::move(pending_.front());
            pending_.pop_front();
        }
        std::thread worker([completion = std::move(completion), body = std::move(body),
                            error = std::move(error)]() mutable { completion(std::move(body), std::move(error)); });
        worker.join();
        return true;
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t pendingCount() const
    {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

    std::function<void(const std::string& url)> onRequest;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::deque<Completion> pending_;
};

} // namespace cc::doubles
