#pragma once

#include <string>

namespace cc::platform {

// An image that was loaded successfully, known by the file it came from.
struct Image {
    std::string filePath;
    friend bool operator==(const Image&, const Image&) = default;
};

} // namespace cc::platform
