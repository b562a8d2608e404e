#pragma once

#include <string>

#include <sys/types.h>

namespace cc::testsupport {

// A child process that acts on one-letter commands, each acknowledged once done:
//   o open the file for appending     r open it read-only     l open the second name for writing
//   w write 64 KiB through the last opened descriptor         c close every descriptor it opened
//   m map the file shared and writable, then close its descriptor   u unmap it
class StandInWriter {
public:
    StandInWriter(const std::string& path, const std::string& secondName);
    ~StandInWriter();
    StandInWriter(const StandInWriter&) = delete;
    StandInWriter& operator=(const StandInWriter&) = delete;

    // Runs the commands in order; false when the child failed one.
    bool perform(const std::string& commands);
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void run(int commands, int acks, const std::string& path, const std::string& secondName);

    pid_t pid_ = -1;
    int commands_ = -1;
    int acks_ = -1;
};

// A process of user `uid` (started as root) holding `path` open for appending until it is
// killed and reaped by the caller; its pid once the file is open, 0 when that failed.
pid_t otherUsersWriter(const std::string& path, uid_t uid);

} // namespace cc::testsupport
