#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cc::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator`: several fields from one fuzz input.
inline std::vector<std::string_view> fields(std::string_view input, char separator = '\n')
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = input.find(separator, start);
        out.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return out;
        }
        start = end + 1;
    }
}

// Stops the run with a crash report when a property of the code under test does not hold.
#define CC_FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) { \
            __builtin_trap(); \
        } \
    } while (false)

} // namespace cc::fuzz
