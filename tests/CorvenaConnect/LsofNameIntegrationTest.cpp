#include "CorvenaConnect/LsofName.h"
#include "CorvenaConnect/SessionLookup.h"
#include "CorvenaConnect/SessionTracker.h"
#include "Support/TempDir.h"
#include "Platform/Portable/ProcessRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// Real files with names lsof escapes, held open by this process, listed by the real lsof in
// the C locale and in a UTF-8 one: each decoded open path is the file's own name.
TEST(LsofNameIntegration, RealLsofOutputDecodesToTheRealNames)
{
    const cc::testsupport::TempDir dir;
    const auto root = std::filesystem::canonical(dir.path()).string();
    const std::vector<std::string> names{
        "M\xc3\xbcller.rpp"s, "new\nline.rpp"s, "tab\there.rpp"s, "back\\slash.rpp"s,  "bad\xff\xfe.rpp"s,
        "ctl\x01\x7f.rpp"s,   "esc\x1b.rpp"s,   "cr\rx.rpp"s,     "nbsp\xc2\xa0.rpp"s, "c1\xc2\x85.rpp"s,
        "fs\x1c.rpp"s,        "us\x1f.rpp"s,    "a^b.rpp"s,       "x\\x41.rpp"s,       "emoji\xf0\x9f\x8e\xb5.rpp"s,
        "caret^A.rpp"s,       "lit^\\n.rpp"s,   "ff\x0c.rpp"s,    "bs\x08.rpp"s,       "sp ace.rpp"s,
    };
    std::vector<int> fds;
    for (const auto& name : names) {
        const auto path = root + "/" + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        fds.push_back(fd);
    }
    for (const auto* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        const auto output = cc::platform::runProcessCapturingOutput(cc::SessionLookup::lsofExecutable(),
                                                                    {"-p", std::to_string(::getpid()), "-Fn"},
                                                                    std::chrono::seconds(20), {locale});
        ASSERT_TRUE(output.has_value()) << locale;
        auto paths = cc::SessionLookup::openPaths(*output);
        for (const auto& name : names) {
            const auto expected = root + "/" + name;
            const bool utf8 = name.find('\xff') == std::string::npos;
            const bool found = std::find(paths.begin(), paths.end(), expected) != paths.end();
            if (utf8) {
                EXPECT_TRUE(found) << locale << ": " << cc::decodeLsofName(name);
            } else {
                EXPECT_FALSE(found) << locale << ": a name that is not UTF-8 counts as no match";
            }
        }
    }
    for (const int fd : fds) {
        ::close(fd);
    }
}

} // namespace
