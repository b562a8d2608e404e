#include "Platform/TextCase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace cc::platform {

namespace {

void appendLowercased(std::string& out, std::string_view run)
{
    if (run.empty()) {
        return;
    }
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())));
    text.toLower(icu::Locale::getRoot()); // the root locale: no Turkish or Lithuanian rules
    text.toUTF8String(out);
}

} // namespace

std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t runStart = 0;
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // A malformed sequence ends the valid run before it and is kept byte for byte.
            appendLowercased(out, text.substr(static_cast<std::size_t>(runStart), static_cast<std::size_t>(start - runStart)));
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            runStart = i;
        }
    }
    appendLowercased(out, text.substr(static_cast<std::size_t>(runStart)));
    return out;
}

} // namespace cc::platform
