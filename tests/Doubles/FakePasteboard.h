#pragma once

#include "Platform/Services.h"

#include <map>
#include <string>
#include <vector>

namespace cc::doubles {

// A service pasteboard holding whatever property lists the test puts under each type.
class FakePasteboard final : public platform::Pasteboard {
public:
    FakePasteboard() = default;
    // The "NSFilenamesPboardType" list.
    explicit FakePasteboard(std::vector<std::string> filenames)
    {
        lists[platform::filenamesPboardType] = std::move(filenames);
    }

    PropertyList propertyListForType(const std::string& type) const override
    {
        const auto it = lists.find(type);
        return it == lists.end() ? PropertyList{} : it->second;
    }

    std::map<std::string, PropertyList> lists;
};

} // namespace cc::doubles
