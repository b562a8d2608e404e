// A file-manager selection: any paths, over a file system made up from the same input. The
// walk keeps only audio files, and any folder name makes a project name and a hand-off link.
#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/ServiceProvider.h"
#include "FuzzInput.h"
#include "Platform/Portable/TextCase.h"

namespace {

std::string lastComponent(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Every selected path that ends in "/" or has no "." in its last component is a folder holding
// one entry for each selected name; everything else is a file, and what was never selected or
// listed is nothing.
class MadeUpFiles final : public cc::platform::FileQueries {
public:
    explicit MadeUpFiles(std::vector<std::string> selection) : selection_(std::move(selection)) {}

    cc::platform::ItemKind kindOfItem(const std::string& path) const override
    {
        if (path.empty()) {
            return cc::platform::ItemKind::none;
        }
        const auto name = lastComponent(path);
        return path.back() == '/' || name.find('.') == std::string::npos ? cc::platform::ItemKind::directory
                                                                         : cc::platform::ItemKind::other;
    }
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) const override
    {
        if (path.size() % 7 == 3) {
            return std::nullopt; // a folder that cannot be listed
        }
        std::vector<std::string> entries;
        for (const auto& selected : selection_) {
            entries.push_back(path + "/" + lastComponent(selected));
        }
        return entries;
    }

private:
    std::vector<std::string> selection_;
};

// The extension as the walk's audio test reads it: trailing slashes ignored, ASCII folded.
// (A folder named like an audio file is kept as one, as a package would be.)
std::string lowerExtension(const std::string& path)
{
    return cc::platform::asciiLowercase(cc::platform::FileUrl::fromPath(path).pathExtension());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> selection;
    for (const auto line : cc::fuzz::fields(cc::fuzz::text(data, size))) {
        selection.emplace_back(line);
    }
    const MadeUpFiles files(selection);

    const auto collected = cc::ServiceProvider::collectAudioFiles(selection, files);
    for (const auto& file : collected.files) {
        CC_FUZZ_CHECK(cc::BounceWatcher::audioExtensions().count(lowerExtension(file.path())) == 1);
    }
    for (const auto& entry : cc::ServiceProvider::collectBounceEntries(selection, files)) {
        CC_FUZZ_CHECK(cc::BounceWatcher::audioExtensions().count(lowerExtension(entry.fileURL.path())) == 1);
    }

    const auto name = cc::ServiceProvider::projectNameFromField(selection.front(), collected.defaultName);
    const auto link = cc::ServiceProvider::buildHandoffURL(cc::platform::FileUrl::fromPath("/home/me/Projects/" + name),
                                                           name, "https://app.corvena.test");
    CC_FUZZ_CHECK(link.has_value());
    const auto items = link->components().queryItems();
    CC_FUZZ_CHECK(items && items->size() == 3 && (*items)[1].name == "title" && (*items)[1].value == name);
    (void)cc::ServiceProvider::completionNoticeBody(name, static_cast<int>(collected.files.size()));
    return 0;
}
