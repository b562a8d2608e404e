#include "Platform/Portable/BoundedFormatRead.h"

#include "Support/HungFuseMount.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

namespace cc::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real read of a file on a FUSE mount whose server never answers (as a share whose server
// went away): the caller is held up by the budget, and the read that hung ends when the
// connection does, with no format.
TEST(BoundedFormatRead, AFileOnAHungShareHoldsTheCallerUpByTheBudgetOnly)
{
    const testsupport::TempDir dir;
    std::promise<std::optional<AudioFormat>> late;
    auto arrived = late.get_future();
    BoundedFormatRead formats([](const std::string& path, FollowLinks links) { return readAudioFormat(path, links); });
    {
        const testsupport::HungFuseMount share(dir.path() / "share");
        if (!share.mounted()) {
            GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and the right to mount)";
        }
        const auto start = Clock::now();
        const auto answer = formats.read((share.path() / "Mix.wav").string(), FollowLinks::none, 50ms,
                                         [&late](const std::optional<AudioFormat>& format) { late.set_value(format); });
        EXPECT_FALSE(answer.answered);
        EXPECT_LT(Clock::now() - start, 5s);
        EXPECT_EQ(arrived.wait_for(200ms), std::future_status::timeout); // it still hangs
    }
    ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(arrived.get());
}

} // namespace
} // namespace cc::platform
