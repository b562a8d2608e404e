#pragma once

#include "Platform/Image.h"

#include <optional>
#include <string>

namespace cc::platform {

// The application bundle: its resources and its information dictionary.
class Bundle {
public:
    virtual ~Bundle() = default;
    // The path of the resource `name` of type `type` ("AppIcon", "icns"), if it exists.
    virtual std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const = 0;
    // An image read from a file; absent when the file cannot be read as an image.
    virtual std::optional<Image> imageWithContentsOfFile(const std::string& path) const = 0;
    // The image registered under `name`, if any.
    virtual std::optional<Image> imageNamed(const std::string& name) const = 0;
    // A string value of the information dictionary ("CFBundleShortVersionString").
    virtual std::optional<std::string> infoString(const std::string& key) const = 0;
};

} // namespace cc::platform
