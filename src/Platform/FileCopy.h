#pragma once

#include "Platform/FileVersion.h"

#include <optional>
#include <string>
#include <system_error>

namespace cc::platform {

// Whether a copy may take the place of an item already at the destination.
enum class CopyMode {
    createNew,       // fails with EEXIST when anything is at the destination, also one that appears meanwhile
    replaceExisting, // the old item stays in place until the new file is complete, then is replaced at once
};

struct FileCopyError {
    std::error_code code;
    std::string description; // the system's text for `code`
    // The source was not what it was expected to be, or changed while it was read: nothing
    // was put in place, and the file may be copied once it is finished.
    bool sourceChanged = false;
};

// The name of the temporary file a copy of `fileName` is written to first, in the same folder.
// Always starts with ".~" and ends with ".tmp"; `attempt` > 0 adds a random part.
std::string temporaryCopyName(const std::string& fileName, int attempt);

// Copies the regular file at `source` to `destination` without ever leaving a partial file
// under the destination's name: the data goes to a temporary file beside it (with the source's
// permission bits), is flushed to disk, and is then renamed into place. On failure the
// temporary file is removed and the destination is as it was. Blocks; call it off the main
// thread.
// Only a file that stayed as it was is put in place: when the source is not the `expected`
// version (if given), changes while it is read, or is replaced by another file under its
// name, or (with an `expected` version) is an audio file whose header is not yet complete
// (see `stillBeingWritten`), the copy fails with `sourceChanged`. A source removed while it is read is still
// copied whole. While the temporary file is written it is locked, so that
// `removeAbandonedCopies` can tell it from one left behind by a copy that was killed.
std::optional<FileCopyError> copyFileAtomically(const std::string& source, const std::string& destination,
                                                CopyMode mode,
                                                const std::optional<FileVersion>& expected = std::nullopt);

// Removes the temporary files in `folder` that copies killed part-way left behind: those with
// the temporary name's shape that no running copy holds. Returns how many were removed.
int removeAbandonedCopies(const std::string& folder);

// True when any item (file, folder, or a link to one) exists at `path`.
bool itemExists(const std::string& path);

} // namespace cc::platform
