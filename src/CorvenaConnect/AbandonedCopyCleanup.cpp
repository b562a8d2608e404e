#include "CorvenaConnect/AbandonedCopyCleanup.h"

#include "Platform/Log.h"
#include "Platform/Portable/FileCopy.h"

#include <string>
#include <vector>

namespace cc {

void AbandonedCopyCleanup::mountsChanged()
{
    std::vector<std::string> folders;
    for (const auto& folder : settings_.corvenaFolders()) {
        folders.push_back(folder.path);
    }
    if (folders.empty()) {
        return;
    }
    utilityQueue_.async([folders = std::move(folders)] {
        for (const auto& folder : folders) {
            if (const int removed = platform::removeAbandonedCopies(folder); removed > 0) {
                platform::logDebug(platform::LogCategory::copy, [&] {
                    return folder + ": " + std::to_string(removed) + " temporary file" + (removed == 1 ? "" : "s")
                        + " of cut-off copies removed";
                });
            }
        }
    });
}

} // namespace cc
