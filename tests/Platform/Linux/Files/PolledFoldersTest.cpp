#include "Platform/Linux/Files/PolledFolders.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

using cc::platform::linux_backend::PolledFolders;

namespace {

TEST(PolledFoldersTest, CancelledWorkEndsEarlyAndNothingMoreIsRead)
{
    cc::testsupport::TempDir temp;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 50; ++b) {
            temp.makeDir("Share/A" + std::to_string(a) + "/B" + std::to_string(b));
        }
    }
    std::atomic<bool> cancelled = false;
    std::size_t reports = 0;
    PolledFolders polled([&](std::string, std::uint32_t) {
        ++reports;
        cancelled = true; // the stream stops while the first folder is read
    });
    polled.setCancelFlag(&cancelled);
    polled.add((temp.path() / "Share").string(), PolledFolders::Existing::created);
    EXPECT_LT(polled.folderCount(), 50U);

    const auto before = reports;
    temp.makeDir("Share/A0/New");
    polled.poll();
    EXPECT_EQ(reports, before);
}

} // namespace
