#pragma once

#include <chrono>

namespace cc::platform {

// Wall-clock time, as stored in the user defaults ("a date").
using Date = std::chrono::system_clock::time_point;

// Seconds on a clock that never jumps, for measuring how long something lasted.
using Uptime = std::chrono::duration<double>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    virtual Uptime uptime() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
    Uptime uptime() const override
    {
        return std::chrono::duration_cast<Uptime>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

// Seconds between two dates, negative when `later` lies before `earlier`.
inline double secondsBetween(Date earlier, Date later)
{
    return std::chrono::duration<double>(later - earlier).count();
}

} // namespace cc::platform
