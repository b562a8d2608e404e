#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace cc::testsupport {

// A short digest of `bytes` for failure messages (FNV-1a, 64 bits, in hex).
inline std::string shortDigest(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Whether `actual` holds exactly `expected`; a failure tells the sizes, the digests and where
// the first difference is, never the contents (which may be megabytes).
inline testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected)
{
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto common = std::min(actual.size(), expected.size());
    const auto first = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common), expected.begin()).first
        - actual.begin());
    auto result = testing::AssertionFailure();
    result << actual.size() << " bytes (digest " << shortDigest(actual) << ") where " << expected.size()
           << " bytes (digest " << shortDigest(expected) << ") were expected; ";
    if (first < common) {
        result << "first difference at byte " << first << " (0x" << std::hex
               << static_cast<int>(static_cast<unsigned char>(actual[first])) << " instead of 0x"
               << static_cast<int>(static_cast<unsigned char>(expected[first])) << std::dec << ")";
    } else {
        result << "the same up to byte " << common << ", where the shorter ends";
    }
    return result;
}

} // namespace cc::testsupport
