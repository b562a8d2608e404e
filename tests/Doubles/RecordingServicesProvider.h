#pragma once

#include "Platform/Services.h"

#include <optional>
#include <string>
#include <vector>

namespace cc::doubles {

// Records every service call with the selection it was handed; puts `answer` into the error
// slot when set.
class RecordingServicesProvider final : public platform::ServicesProvider {
public:
    struct Call {
        std::string selector;
        platform::Pasteboard::PropertyList selection;
    };
    void performService(const std::string& selector, const platform::Pasteboard& pasteboard, const std::string&,
                        std::optional<std::string>& error) override
    {
        calls.push_back({selector, pasteboard.propertyListForType(platform::filenamesPboardType)});
        if (answer) {
            error = answer;
        }
    }
    std::vector<Call> calls;
    std::optional<std::string> answer;
};

} // namespace cc::doubles
