#pragma once

#include "Platform/Job.h"

#include <memory>

namespace cc::platform {

// Lets a job queued to the main queue find out whether the object that queued it still
// exists ("holds it weakly"). Owned by that object; checked and destroyed on the main thread.
class Liveness {
public:
    std::weak_ptr<const void> watch() const { return token_; }
    // `job`, made to do nothing once the owner is gone. Run it on the main thread.
    Job guard(Job job) const
    {
        return [alive = watch(), job = std::move(job)] {
            if (!alive.expired()) {
                job();
            }
        };
    }

private:
    std::shared_ptr<const void> token_ = std::make_shared<int>(0);
};

} // namespace cc::platform
