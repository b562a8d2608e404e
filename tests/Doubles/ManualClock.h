#pragma once

#include "Platform/Clock.h"

namespace cc::doubles {

// A clock that moves only when told: wall time and uptime advance together.
class ManualClock final : public platform::Clock {
public:
    platform::Date now() const override { return date_; }
    platform::Uptime uptime() const override { return uptime_; }

    void advance(double seconds)
    {
        const auto step = std::chrono::duration<double>(seconds);
        uptime_ += step;
        date_ += std::chrono::duration_cast<platform::Date::duration>(step);
    }
    void setDate(platform::Date date) { date_ = date; }

private:
    platform::Date date_ = platform::Date(std::chrono::hours(24 * 365 * 50));
    platform::Uptime uptime_{1000.0};
};

} // namespace cc::doubles
