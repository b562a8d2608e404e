// GoogleTest main for the tests without Qt; skipped tests are reported (Support/SkipReport.h).
#include "Support/SkipReport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    cc::testsupport::reportSkippedTests();
    return RUN_ALL_TESTS();
}
