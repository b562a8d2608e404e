#pragma once

#include "Platform/Workspace.h"

#include <string>
#include <vector>

namespace cc::doubles {

// Records every URL handed to the desktop; answers with `result`.
class RecordingUrlOpener final : public platform::UrlOpener {
public:
    bool openURL(const std::string& url) override
    {
        opened.push_back(url);
        return result;
    }
    std::vector<std::string> opened;
    bool result = true;
};

} // namespace cc::doubles
