#pragma once

#include <memory>

namespace cc::platform {

// Lets a job queued to the main queue find out whether the object that queued it still
// exists ("holds it weakly"). Owned by that object; checked and destroyed on the main thread.
class Liveness {
public:
    std::weak_ptr<const void> watch() const { return token_; }

private:
    std::shared_ptr<const void> token_ = std::make_shared<int>(0);
};

} // namespace cc::platform
