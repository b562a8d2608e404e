#pragma once

// Skipped tests, reported where the whole run can say so: with CC_SKIP_LOG naming a file, every
// test that skips appends one line to it ("Suite.Test: why"), which scripts/run-tests.sh prints
// at the end of the run.

namespace cc::testsupport {

// Adds the listener that appends each skipped test to $CC_SKIP_LOG (nothing without it).
void reportSkippedTests();

// Whether this run must run every test of a real program the release has (CC_REQUIRE_REAL_PROGRAMS=1,
// as CI sets it where scripts/packages.sh installed them all).
bool realProgramsRequired();

} // namespace cc::testsupport

// Skips a test whose real program is missing, saying why; where every real program is required
// the missing program fails the test instead.
#define CC_SKIP_WITHOUT_REAL_PROGRAM(why)                                                                              \
    do {                                                                                                               \
        if (::cc::testsupport::realProgramsRequired()) {                                                               \
            GTEST_FAIL() << (why) << " (this run requires every real program: CC_REQUIRE_REAL_PROGRAMS=1)";            \
        }                                                                                                              \
        GTEST_SKIP() << (why);                                                                                         \
    } while (false)
