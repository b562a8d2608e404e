#pragma once

#include <optional>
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

    // The process found writing the file: its pid and name (0 and "" when the system says
    // someone writes but not who).
    struct Writer {
        int pid = 0;
        std::string name;
    };
    // The same question, answered with the writer; absent when there is none.
    virtual std::optional<Writer> writerOf(const std::string& path) const
    {
        return isOpenForWriting(path) ? std::optional<Writer>(Writer{}) : std::nullopt;
    }
};

} // namespace cc::platform
