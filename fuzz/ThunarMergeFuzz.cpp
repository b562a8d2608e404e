// Files of the user's that get our entries merged in (Thunar's uca.xml and accels.scm,
// Nautilus's scripts-accels): whatever the bytes, a merge either refuses the file or gives one
// that reads back with ours in it, stays as it is when merged again, and keeps the file's line
// ends (no stray LF in a CRLF file, no CR in an LF one).
#include "FuzzInput.h"
#include "Platform/Linux/Services/OwnEntries.h"

#include <string>
#include <vector>

namespace linux_backend = cc::platform::linux_backend;

namespace {

const std::string firstBlock = "<action>\n\t<name>Add to Corvena</name>\n\t<unique-id>ours-1</unique-id>\n"
                               "\t<command>&#39;/opt/100%% x&#39; add-to %F</command>\n\t<directories/>\n</action>\n";
const std::string secondBlock = "<action>\n\t<name>Create</name>\n\t<unique-id>ours-2</unique-id>\n</action>\n";
const std::vector<std::string> ids = {"ours-1", "ours-2"};

// Line ends of each kind: lone LF, CRLF.
std::pair<std::size_t, std::size_t> lineEnds(std::string_view text)
{
    std::size_t lone = 0;
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++(i > 0 && text[i - 1] == '\r' ? crlf : lone);
        }
    }
    return {lone, crlf};
}

void checkThunarActions(std::string_view input)
{
    const std::vector<linux_backend::OwnEntry> entries = {{"ours-1", firstBlock}, {"ours-2", secondBlock}};
    const auto found = linux_backend::thunarActionsFound(input, ids);
    const std::string merged = linux_backend::mergedThunarActions(input, entries);
    CC_FUZZ_CHECK(found.has_value() == !merged.empty());
    if (merged.empty()) {
        return;
    }
    const auto again = linux_backend::thunarActionsFound(merged, ids);
    CC_FUZZ_CHECK(again.has_value());
    CC_FUZZ_CHECK(again->size() == 2);
    CC_FUZZ_CHECK(again->at("ours-1") == linux_backend::thunarActionCanonical(firstBlock));
    CC_FUZZ_CHECK(again->at("ours-2") == linux_backend::thunarActionCanonical(secondBlock));
    CC_FUZZ_CHECK(linux_backend::mergedThunarActions(merged, entries) == merged);
    // Leaving ours as they are changes nothing at all.
    CC_FUZZ_CHECK(linux_backend::mergedThunarActions(merged, {{"ours-1", std::nullopt}, {"ours-2", std::nullopt}})
                  == merged);
    if (found->empty() && !input.empty()) {
        const auto [loneBefore, crlfBefore] = lineEnds(input);
        const auto [loneAfter, crlfAfter] = lineEnds(merged);
        const bool crlfFile =
            input.find('\n') != std::string_view::npos && input.find('\n') > 0 && input[input.find('\n') - 1] == '\r';
        CC_FUZZ_CHECK(crlfFile ? loneAfter == loneBefore : crlfAfter == crlfBefore);
        CC_FUZZ_CHECK(merged.size() > input.size());
    }
}

void checkAccelerators(std::string_view input)
{
    const std::string path = "<Actions>/ThunarActions/uca-action-ours-1";
    const std::vector<linux_backend::OwnEntry> thunar = {{path, "<Primary><Alt>c"}};
    const std::string merged = linux_backend::mergedThunarAccelerators(input, thunar);
    const auto found = linux_backend::thunarAcceleratorsFound(input, {path});
    CC_FUZZ_CHECK(found.has_value() == (!merged.empty() || input.empty()));
    if (found) {
        const auto again = linux_backend::thunarAcceleratorsFound(merged, {path});
        CC_FUZZ_CHECK(again.has_value() && again->at(path) == "<Primary><Alt>c");
        CC_FUZZ_CHECK(linux_backend::mergedThunarAccelerators(merged, thunar) == merged);
    }

    const std::vector<linux_backend::OwnEntry> nautilus = {{"Add to Corvena", "<Control><Alt>c"}};
    const std::string lines = linux_backend::mergedNautilusAccelerators(input, nautilus);
    CC_FUZZ_CHECK(linux_backend::nautilusAcceleratorsFound(lines, {"Add to Corvena"}).at("Add to Corvena")
                  == "<Control><Alt>c");
    CC_FUZZ_CHECK(linux_backend::mergedNautilusAccelerators(lines, nautilus) == lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = cc::fuzz::text(data, size);
    checkThunarActions(input);
    checkAccelerators(input);
    return 0;
}
