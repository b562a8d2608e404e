#pragma once

#include "Platform/Bundle.h"

#include <map>
#include <set>

namespace cc::doubles {

// A bundle whose resources, readable image files, named images and information dictionary
// are set by the test.
class FakeBundle final : public platform::Bundle {
public:
    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const override
    {
        const auto it = resources.find(name + "." + type);
        return it == resources.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<platform::Image> imageWithContentsOfFile(const std::string& path) const override
    {
        return readableImages.count(path) ? std::optional(platform::Image{path}) : std::nullopt;
    }
    std::optional<platform::Image> imageNamed(const std::string& name) const override
    {
        const auto it = namedImages.find(name);
        return it == namedImages.end() ? std::nullopt : std::optional(platform::Image{it->second});
    }
    std::optional<std::string> infoString(const std::string& key) const override
    {
        const auto it = info.find(key);
        return it == info.end() ? std::nullopt : std::optional(it->second);
    }

    std::map<std::string, std::string> resources; // "AppIcon.icns" -> path
    std::set<std::string> readableImages; // paths that load as images
    std::map<std::string, std::string> namedImages; // name -> path
    std::map<std::string, std::string> info; // "CFBundleShortVersionString" -> "1.2"
};

} // namespace cc::doubles
