#pragma once

#include <functional>

namespace cc::platform {

// A unit of work handed to a queue. Captures are copied or moved into it; a job queued to
// another thread never captures references to the caller's locals.
using Job = std::function<void()>;

} // namespace cc::platform
