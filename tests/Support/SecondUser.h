#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cc::testsupport {

// Another user of this machine, such as a colleague who shares a studio folder: added for the
// test (useradd) and removed after it (userdel). Needs root: `added()` says whether it worked,
// `error()` why not.
class SecondUser {
public:
    SecondUser() : name_("cc-other-" + std::to_string(::getpid()))
    {
        if (::geteuid() != 0) {
            error_ = "adding a second user needs root; run the suite as root to test what another user can do";
            return;
        }
        const std::string add =
            "useradd --system --no-create-home --user-group --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
        // Other tests may be adding users at the same time: useradd then finds the files locked.
        for (int attempt = 0; attempt < 20 && !added_; ++attempt) {
            added_ = std::system(add.c_str()) == 0;
            if (!added_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const passwd* entry = added_ ? ::getpwnam(name_.c_str()) : nullptr;
        if (entry == nullptr) {
            error_ = "useradd " + name_ + " failed";
            added_ = false;
            return;
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    ~SecondUser()
    {
        if (added_) {
            const std::string remove = "userdel " + name_ + " >/dev/null 2>&1";
            for (int attempt = 0; attempt < 20 && std::system(remove.c_str()) != 0; ++attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool added() const { return added_; }
    const std::string& error() const { return error_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs `action` as this user, in a child process; true when it returned true.
    bool run(const std::function<bool()>& action) const
    {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool done = ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0 && action();
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A folder this user may write into beside the test's own user: a shared studio folder.
    void shareFolder(const std::filesystem::path& folder) const
    {
        ::chown(folder.c_str(), 0, gid_);
        ::chmod(folder.c_str(), 02775);
    }

    // Puts a symbolic link to `target` at `where` as this user would: made beside it under
    // another name, then renamed over whatever is there (`ln -s target .l; mv -f .l where`).
    bool plantLink(const std::filesystem::path& target, const std::filesystem::path& where) const
    {
        return run([&] {
            const auto staged = where.parent_path() / ".l";
            return ::symlink(target.c_str(), staged.c_str()) == 0 && ::rename(staged.c_str(), where.c_str()) == 0;
        });
    }

private:
    std::string name_;
    bool added_ = false;
    std::string error_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace cc::testsupport
