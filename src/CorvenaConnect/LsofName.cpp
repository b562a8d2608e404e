#include "CorvenaConnect/LsofName.h"

namespace cc {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isCaretForm(std::string_view field, std::size_t i)
{
    return field[i] == '^' && i + 1 < field.size() && field[i + 1] >= '@' && field[i + 1] <= '_';
}

} // namespace

std::string decodeLsofName(std::string_view field, bool caretsAreControls)
{
    std::string name;
    name.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (caretsAreControls && isCaretForm(field, i)) {
            name += static_cast<char>(field[++i] - '@');
            continue;
        }
        if (c != '\\' || i + 1 == field.size()) {
            name += c;
            continue;
        }
        const char next = field[i + 1];
        char decoded = 0;
        switch (next) {
        case '\\': decoded = '\\'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'x':
            if (i + 3 < field.size() && hexValue(field[i + 2]) >= 0 && hexValue(field[i + 3]) >= 0) {
                name += static_cast<char>(hexValue(field[i + 2]) * 16 + hexValue(field[i + 3]));
                i += 3;
                continue;
            }
            break;
        default: break;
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

std::vector<std::string> lsofNameReadings(std::string_view field)
{
    std::vector<std::string> readings{decodeLsofName(field, true)};
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (isCaretForm(field, i)) {
            readings.push_back(decodeLsofName(field, false));
            break;
        }
    }
    return readings;
}

} // namespace cc
