#include "Support/SkipReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace cc::testsupport {
namespace {

class SkipListener final : public testing::EmptyTestEventListener {
public:
    explicit SkipListener(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const testing::TestInfo& info) override
    {
        const auto* result = info.result();
        if (result == nullptr || !result->Skipped()) {
            return;
        }
        std::string why;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const auto& part = result->GetTestPartResult(i);
            if (part.skipped() && part.message() != nullptr) {
                why += part.message();
            }
        }
        // GoogleTest's message starts with the skip's own "Skipped" line; one line per test.
        for (auto& c : why) {
            if (c == '\n') {
                c = ' ';
            }
        }
        if (const std::string_view prefix = "Skipped "; why.starts_with(prefix)) {
            why.erase(0, prefix.size());
        }
        const auto line = std::string(info.test_suite_name()) + "." + info.name() + ": "
            + (why.empty() ? std::string("(no reason given)") : why) + "\n";
        // Tests of one run append from several processes: one write each, appended whole.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }

private:
    std::string path_;
};

} // namespace

void reportSkippedTests()
{
    const char* path = std::getenv("CC_SKIP_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new SkipListener(path));
}

bool realProgramsRequired()
{
    const char* value = std::getenv("CC_REQUIRE_REAL_PROGRAMS");
    return value != nullptr && std::string_view(value) == "1";
}

} // namespace cc::testsupport
