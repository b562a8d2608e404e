// URL references and query items: a parsed reference puts itself back together as a reference
// that parses to the same text, and query items survive their encoding unchanged.
#include "FuzzInput.h"
#include "Platform/Portable/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using cc::platform::UrlComponents;
    const auto input = cc::fuzz::text(data, size);

    if (const auto components = UrlComponents::parse(input)) {
        const auto rebuilt = components->string();
        const auto again = UrlComponents::parse(rebuilt);
        CC_FUZZ_CHECK(again.has_value());
        CC_FUZZ_CHECK(again->string() == rebuilt);
        (void)components->queryItems();
    }
    (void)cc::platform::removingPercentEncoding(input);

    // Every other line a name, the line after it a value ("\x01" alone: no value).
    std::vector<cc::platform::UrlQueryItem> items;
    const auto lines = cc::fuzz::fields(input);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        cc::platform::UrlQueryItem item{std::string(lines[i]), std::nullopt};
        if (i + 1 < lines.size() && lines[i + 1] != "\x01") {
            item.value = std::string(lines[i + 1]);
        }
        items.push_back(std::move(item));
    }
    // One nameless item without a value is written as the empty query, which reads back as no
    // items: the one list the encoding cannot tell apart.
    if (items.size() == 1 && items[0].name.empty() && !items[0].value) {
        return 0;
    }
    auto base = UrlComponents::parse("https://app.corvena.test/start");
    CC_FUZZ_CHECK(base.has_value());
    base->setQueryItems(items);
    const auto decoded = base->queryItems();
    CC_FUZZ_CHECK(decoded.has_value());
    CC_FUZZ_CHECK(*decoded == items);
    const auto reparsed = UrlComponents::parse(base->string());
    CC_FUZZ_CHECK(reparsed.has_value());
    CC_FUZZ_CHECK(reparsed->queryItems() == decoded);
    return 0;
}
