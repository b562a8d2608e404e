#pragma once

#include <string>

namespace cc::platform {

// Tells whether a process of this user holds a file open for writing. The file is matched by
// what it is, not by its name: a writer that opened it under another name (a hard link, or
// before it was renamed) counts. Another user's processes are not looked at.
class FileWriterCheck {
public:
    virtual ~FileWriterCheck() = default;
    // False when the file is gone or no such writer is found. Blocks (it may look at every
    // process of the user); may be called from any thread.
    virtual bool isOpenForWriting(const std::string& path) const = 0;
};

} // namespace cc::platform
