#pragma once

#include "Platform/Portable/Uuid.h"

#include <iosfwd>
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

// How test failures and diagnostics show a folder: its name, path and id.
void PrintTo(const CorvenaFolder& folder, std::ostream* os);

} // namespace cc
