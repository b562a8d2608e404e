#include "CorvenaConnect/LsofName.h"

#include "Platform/Portable/HexDigit.h"

#include <algorithm>
#include <cstdint>

namespace cc {

namespace {

bool isCaretForm(std::string_view field, std::size_t i)
{
    return field[i] == '^' && i + 1 < field.size() && field[i + 1] >= '@' && field[i + 1] <= '_';
}

// Decodes `field`; the n-th "^X" form is read as a control byte unless bit n of `literal` is set.
std::string decode(std::string_view field, std::uint32_t literal, bool allLiteral)
{
    std::string name;
    name.reserve(field.size());
    std::size_t caret = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (isCaretForm(field, i)) {
            const bool asItself = allLiteral || (caret < 32 && (literal >> caret & 1U) != 0);
            ++caret;
            if (!asItself) {
                name += static_cast<char>(field[++i] - '@');
                continue;
            }
        }
        if (c != '\\' || i + 1 == field.size()) {
            name += c;
            continue;
        }
        const char next = field[i + 1];
        char decoded = 0;
        switch (next) {
        case '\\':
            decoded = '\\';
            break;
        case 'b':
            decoded = '\b';
            break;
        case 'f':
            decoded = '\f';
            break;
        case 'n':
            decoded = '\n';
            break;
        case 'r':
            decoded = '\r';
            break;
        case 't':
            decoded = '\t';
            break;
        case 'x':
            if (i + 3 < field.size() && platform::hexDigitValue(field[i + 2]) >= 0
                && platform::hexDigitValue(field[i + 3]) >= 0) {
                name += static_cast<char>(platform::hexDigitValue(field[i + 2]) * 16
                                          + platform::hexDigitValue(field[i + 3]));
                i += 3;
                continue;
            }
            break;
        default:
            break;
        }
        if (decoded == 0) {
            name += c; // not an escape lsof prints: the backslash is the name's own
            continue;
        }
        name += decoded;
        ++i;
    }
    return name;
}

} // namespace

std::string decodeLsofName(std::string_view field, bool caretsAreControls)
{
    return decode(field, 0, !caretsAreControls);
}

std::vector<std::string> lsofNameReadings(std::string_view field)
{
    // Which "^X" forms stand for control bytes and which for themselves. Each is read both
    // ways while there are few; beyond that only all one way or all the other.
    // A "^" read as itself leaves the byte after it to be read afresh, so in "^^I" the second
    // "^" begins a form of its own when the first is literal, and not when it is a control:
    // every "^" that could begin a form is counted, and readings that come out alike are one.
    constexpr std::size_t mixedLimit = 8;
    std::size_t carets = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (isCaretForm(field, i)) {
            ++carets;
        }
    }
    std::vector<std::string> readings;
    const auto add = [&readings](std::string reading) {
        if (std::find(readings.begin(), readings.end(), reading) == readings.end()) {
            readings.push_back(std::move(reading));
        }
    };
    if (carets == 0) {
        add(decode(field, 0, false));
    } else if (carets <= mixedLimit) {
        for (std::uint32_t literal = 0; literal + 1 < (1U << carets); ++literal) {
            add(decode(field, literal, false));
        }
    } else {
        add(decode(field, 0, false));
    }
    // The reading with every "^" as itself comes last, even where a mixed one equals it.
    auto allLiteral = decode(field, 0, true);
    std::erase(readings, allLiteral);
    readings.push_back(std::move(allLiteral));
    return readings;
}

} // namespace cc
