#pragma once

#include "Platform/Uuid.h"

#include <string>

namespace cc {

// One destination folder. Nothing in it is validated: the folder need not exist, and `name`
// need not match `path`.
struct CorvenaFolder {
    platform::Uuid id;
    std::string name; // display name: the folder's last path component when the program makes it
    std::string path; // absolute path; copies go into the folder at this path

    friend bool operator==(const CorvenaFolder&, const CorvenaFolder&) = default;
};

} // namespace cc
