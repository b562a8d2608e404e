#pragma once

#include "Platform/Portable/CopyFailureText.h"
#include "Platform/Portable/FileVersion.h"
#include "Platform/Portable/LinkFollowing.h"
#include "Platform/Portable/UniqueFd.h"

#include <optional>
#include <string>
#include <system_error>

namespace cc::platform {

class OwnCopies;

// Whether a copy may take the place of an item already at the destination.
enum class CopyMode {
    createNew, // fails with EEXIST when anything is at the destination, also one that appears meanwhile
    replaceExisting, // the old item stays in place until the new file is complete, then is replaced at once
};

struct FileCopyError {
    std::error_code code;
    std::string description; // the system's text for `code`
    // The source was not what it was expected to be, or changed while it was read: nothing
    // was put in place, and the file may be copied once it is finished.
    bool sourceChanged = false;
    // What it means for the user, and for a name the drive cannot store, the characters it
    // cannot store (": ?").
    CopyProblem problem = CopyProblem::unknown;
    std::string forbiddenCharacters;
    // The type of the destination's file system, where known ("vfat").
    std::string fileSystem;
};

// The informative text of the alert that reports `error` for a copy of `fileName` into the
// destination named `destinationName`: which file, where, what happened and what to do, then
// the system's own text.
std::string copyFailureMessage(const std::string& fileName, const std::string& destinationName,
                               const FileCopyError& error);

// The name of the temporary file a copy of `fileName` is written to first, in the same folder.
// Always starts with ".~" and ends with ".tmp" (names that file-sync clients and our own
// watcher pass over) and carries this app's marker before the suffix; `attempt` > 0 adds a
// random part.
std::string temporaryCopyName(const std::string& fileName, int attempt);

// Gives the open file the mark that tells a temporary file of a copy made on this machine
// (an extended attribute; a file system without them keeps no mark). Copies do it themselves;
// tests use it to make what a killed copy leaves behind.
void markTemporaryCopy(int fd);

// A folder that copies are written into, resolved once when it is opened: a link on the way
// to it that belongs to another user is not followed (links of the user's own, or root's, are),
// and every later step works on the folder found then, whatever is swapped in under its path.
class CopyDestination {
public:
    // `ownCopies`, when given, is told of every copy made into the folder: what it writes, and
    // what it put in place (see `OwnCopies`); it outlives the destination.
    explicit CopyDestination(const std::string& folderPath, OwnCopies* ownCopies = nullptr);
    CopyDestination(const CopyDestination&) = delete;
    CopyDestination& operator=(const CopyDestination&) = delete;

    // Why the folder could not be opened; then nothing exists in it and every copy fails so.
    const std::optional<FileCopyError>& error() const { return error_; }
    // True when any item (file, folder, or a link) has the name `name` in the folder.
    bool contains(const std::string& name) const;

    // Copies the regular file at `source` into the folder under `name` without ever leaving a
    // partial file under that name: the data goes to a temporary file beside it (with the
    // source's permission bits less those the user's umask clears), is flushed to disk, and is then renamed into place. On
    // failure the temporary file is removed and the folder is as it was. Blocks; call it off
    // the main thread.
    // Only a file that stayed as it was is put in place: when the source is not the `expected`
    // version (if given), changes while it is read, or is replaced by another file under its
    // name (a link in its place included, where `sourceLinks` does not follow it), or (with an
    // `expected` version) is an audio file whose header is not yet complete (see
    // `stillBeingWritten`), the copy fails with `sourceChanged`. A source removed while it is read is still copied whole.
    // A name the folder's file system cannot store, or a file larger than it can hold, is
    // refused before anything is written, where the file system's type tells so.
    // While the temporary file is written it is locked, so that `removeAbandonedCopies` can
    // tell it from one left behind by a copy that was killed.
    std::optional<FileCopyError> copyIn(const std::string& source, const std::string& name, CopyMode mode,
                                        const std::optional<FileVersion>& expected = std::nullopt,
                                        FollowLinks sourceLinks = FollowLinks::none) const;

    // Removes the temporary files that copies killed part-way (or cut off by a drive pulled out)
    // left behind: only those with this app's temporary name that carry the mark of a copy made
    // on this machine (on a file system without marks: that nothing has written to for a minute
    // on a disk or drive of this machine's, for an hour on a share another machine may write),
    // belong to this user, and that no running copy holds. Returns how many were removed.
    int removeAbandonedCopies() const;

private:
    UniqueFd directory_;
    OwnCopies* ownCopies_;
    std::optional<FileCopyError> error_;
    std::string fileSystem_;
};

// `CopyDestination(folder of destination, ownCopies).copyIn(source, name of destination, ...)`.
std::optional<FileCopyError> copyFileAtomically(const std::string& source, const std::string& destination,
                                                CopyMode mode,
                                                const std::optional<FileVersion>& expected = std::nullopt,
                                                FollowLinks sourceLinks = FollowLinks::none,
                                                OwnCopies* ownCopies = nullptr);

// `CopyDestination(folder).removeAbandonedCopies()`.
int removeAbandonedCopies(const std::string& folder);

// True when any item (file, folder, or a link to one) exists at `path`.
bool itemExists(const std::string& path);

} // namespace cc::platform
