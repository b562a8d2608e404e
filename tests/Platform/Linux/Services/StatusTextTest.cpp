// The status report's dates as a person reads them: local time, with the zone's name.
#include "Platform/Linux/Services/StatusText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for the test's duration.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(StatusText, DatesAreShownInLocalTimeWithTheirZone)
{
    const struct {
        const char* zone;
        const char* utc;
        const char* shown;
    } cases[] = {
        {"UTC0", "2026-01-31T12:00:00Z", "2026-01-31 12:00:00 UTC"},
        {"CET-1", "2026-01-01T00:00:00Z", "2026-01-01 01:00:00 CET"},
        {"CET-1", "2025-12-31T23:30:00Z", "2026-01-01 00:30:00 CET"}, // the day changes too
        {"EST5", "2026-01-01T03:00:00Z", "2025-12-31 22:00:00 EST"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01T12:00:00Z", "2026-07-01 14:00:00 CEST"},
        {"CET-1", "not a date", "not a date"},
        {"CET-1", "2026-01-01T00:00:00", "2026-01-01T00:00:00"}, // no zone mark: not the report's form
        {"CET-1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        const TimeZone zone(c.zone);
        EXPECT_EQ(cc::platform::linux_backend::localDateText(c.utc), c.shown);
    }
}

} // namespace
