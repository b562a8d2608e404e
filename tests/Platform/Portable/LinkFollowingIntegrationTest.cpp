// Opening paths in folders that other users can write to: which links are followed.
#include "Platform/Portable/LinkFollowing.h"

#include "Platform/Portable/UniqueFd.h"
#include "Support/TempDir.h"
#include "Support/SecondUser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

using cc::platform::FollowLinks;
using cc::platform::openFollowing;
namespace fs = std::filesystem;

TEST(LinkFollowing, LinksAreFollowedOnlyAsTheRuleAllowsAndOnlyWhenTheyAreTheUsersOwn)
{
    cc::testsupport::SecondUser colleague;
    // The ownership rules need links that belong to another account; without one the test is
    // skipped, not failed.
    if (!colleague.added()) {
        GTEST_SKIP() << colleague.error();
    }
    cc::testsupport::TempDir temp;
    const auto taxes = temp.writeFile("Private/taxes.txt", "private");
    const auto take = temp.writeFile("Studio/take.wav", "RIFF");
    const auto masters = temp.makeDir("Synced/Masters");
    const auto studio = temp.path() / "Studio";
    // The target is stored as given, so a relative one is resolved from Studio, where the link
    // lies.
    const auto own = [&](const fs::path& target, const std::string& name) {
        fs::create_symlink(target, studio / name);
    };
    const auto theirs = [&](const fs::path& target, const std::string& name) {
        own(target, name);
        // lchown changes the owner of the link itself. chown would follow it and hand over the
        // target, leaving the link with the user.
        ASSERT_EQ(::lchown((studio / name).c_str(), colleague.uid(), colleague.gid()), 0);
    };
    theirs(taxes, "planted.wav");
    own("../Private/taxes.txt", "mine.wav"); // relative, through ".."
    own(taxes, "absolute.wav");
    // The first link passes the owner check and the second must not, so this shows that each hop
    // of a chain is checked, not just its start.
    own("planted.wav", "via planted.wav"); // the user's link to the colleague's
    own("mine.wav", "via mine.wav");
    // A link to itself never reaches a file, so following it has to end in ELOOP although the user
    // owns it.
    own("loop.wav", "loop.wav");
    own(masters, "Own Masters"); // a synced folder that lives elsewhere
    theirs(temp.path() / "Private", "Shared"); // the colleague's link to a private folder

    struct Case {
        std::string path; // relative to Studio
        int flags;
        FollowLinks links;
        fs::path opened; // what must have been opened; empty: refused with `error`
        int error;
    };
    const auto none = FollowLinks::none;
    const auto atEnd = FollowLinks::ownAtEnd;
    const auto throughout = FollowLinks::ownThroughout;
    // Two errors tell the refusals apart. EACCES means a link of another owner was met while
    // following; ELOOP means a link was met under `none`, or that following did not end. The
    // O_PATH row under `none` matters because a plain open with O_PATH and O_NOFOLLOW would
    // succeed and return the link itself.
    const Case cases[] = {
        {"take.wav", O_RDONLY, none, take, 0},
        {"mine.wav", O_RDONLY, none, {}, ELOOP},
        {"mine.wav", O_PATH, none, {}, ELOOP},
        {"planted.wav", O_RDONLY, none, {}, ELOOP},
        {"take.wav", O_RDONLY, atEnd, take, 0},
        {"mine.wav", O_RDONLY, atEnd, taxes, 0},
        {"absolute.wav", O_RDONLY, atEnd, taxes, 0},
        {"via mine.wav", O_PATH, atEnd, taxes, 0},
        {"planted.wav", O_RDONLY, atEnd, {}, EACCES},
        {"via planted.wav", O_PATH, atEnd, {}, EACCES},
        {"loop.wav", O_RDONLY, atEnd, {}, ELOOP},
        {"missing.wav", O_RDONLY, atEnd, {}, ENOENT},
        // The folders above the last component are taken as they are by `ownAtEnd` only.
        {"Shared/taxes.txt", O_RDONLY, atEnd, taxes, 0},
        {"Shared/taxes.txt", O_RDONLY, throughout, {}, EACCES},
        {"Shared", O_RDONLY | O_DIRECTORY, throughout, {}, EACCES},
        {"Own Masters", O_RDONLY | O_DIRECTORY, throughout, masters, 0},
        {"Own Masters/", O_PATH | O_DIRECTORY, throughout, masters, 0},
        {"take.wav", O_RDONLY | O_DIRECTORY, throughout, {}, ENOTDIR},
        {"take.wav/x", O_RDONLY, throughout, {}, ENOTDIR},
    };
    for (const auto& c : cases) {
        // Joining keeps a trailing slash, so "Own Masters/" reaches the call with it.
        const auto path = (studio / c.path).string();
        SCOPED_TRACE(c.path + (c.links == none ? " (none)" : c.links == atEnd ? " (own at end)" : " (own throughout)"));
        // A failure comes back as a negative errno in place of a descriptor, and get() still
        // returns it: EACCES, 13 on Linux, is read as -13.
        const cc::platform::UniqueFd fd(openFollowing(path, c.flags, c.links));
        if (c.opened.empty()) {
            EXPECT_EQ(fd.get(), -c.error) << std::strerror(-fd.get());
            continue;
        }
        ASSERT_TRUE(fd) << std::strerror(-fd.get());
        struct stat opened {};
        struct stat expected {};
        ASSERT_EQ(::fstat(fd.get(), &opened), 0);
        ASSERT_EQ(::stat(c.opened.c_str(), &expected), 0);
        // Inode numbers are unique only within one file system, so the device must match too
        // before the two are the same file.
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        EXPECT_EQ(opened.st_dev, expected.st_dev);
    }
}
