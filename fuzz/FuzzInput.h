#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

inline constexpr std::size_t maxRepeatedInput = 40;

// For a short input of the form "\x01" head "\x01" unit ["\x01" tail] (or "\x01" unit): the
// head, the unit repeated to about `size` bytes, then the tail; empty for any other input. The
// fuzzer's own inputs stay small; this lets a target meet files of the size a real (or a
// hostile) one reaches, so that a parser that is not linear in its input runs past the run's
// time limit.
inline std::string repeatedToSize(std::string_view input, std::size_t size = std::size_t{4} << 20)
{
    // Short inputs only: the pattern is what matters. Each repeated run costs a tenth of a
    // second, so past the first inputs of a run (the seed corpus, which libFuzzer runs first)
    // only one marked input in `laterShare` is repeated.
    if (input.size() < 2 || input.size() > maxRepeatedInput || input.front() != '\x01') {
        return {};
    }
    constexpr unsigned alwaysRepeated = 64;
    constexpr unsigned laterShare = 32;
    static unsigned marked = 0;
    if (++marked > alwaysRepeated && marked % laterShare != 0) {
        return {};
    }
    auto parts = fields(input.substr(1), '\x01');
    if (parts.size() == 1) {
        parts.insert(parts.begin(), std::string_view());
    }
    if (parts[1].empty()) {
        return {};
    }
    std::string repeated(parts[1]);
    while (repeated.size() < size) {
        repeated += repeated;
    }
    std::string out(parts[0]);
    out += repeated;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        out += parts[i];
    }
    return out;
}

// Stops the run with a crash report when a property of the code under test does not hold.
#define CC_FUZZ_CHECK(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (false)

} // namespace cc::fuzz
