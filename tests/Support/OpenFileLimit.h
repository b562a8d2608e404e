// Raises this process's soft limit on open files for a test that holds many at once (Debian's
// login shells and systemd units start with a soft limit of 1,024), and puts it back afterwards.
#pragma once

#include <sys/resource.h>

#include <algorithm>

namespace cc::testsupport {

class RaisedOpenFileLimit {
public:
    // Up to `wanted`, within the hard limit; never lowered.
    explicit RaisedOpenFileLimit(rlim_t wanted)
    {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit raised = before_;
        raised.rlim_cur = std::max(before_.rlim_cur, std::min(before_.rlim_max, wanted));
        if (raised.rlim_cur != before_.rlim_cur) {
            setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    ~RaisedOpenFileLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    RaisedOpenFileLimit(const RaisedOpenFileLimit&) = delete;
    RaisedOpenFileLimit& operator=(const RaisedOpenFileLimit&) = delete;

    rlim_t current() const
    {
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        return now.rlim_cur;
    }

private:
    rlimit before_{};
};

} // namespace cc::testsupport
