/*
 * Turns the errno of a failed copy into something a user can read and act on. An error number and
 * the step it came from are first reduced to one CopyProblem, and that value then selects a
 * sentence saying what happened and another saying what to do. The file system's limits matter
 * twice: they settle what an ambiguous error is about, and they decide how a size limit is worded.
 * The functions keep no state, so a problem found without any system error, such as a forbidden
 * character seen before writing, can go straight to the two text functions.
 */
#include "Platform/Portable/CopyFailureText.h"

#include <cerrno>

namespace cc::platform {

namespace {

bool restrictsNames(const FileSystemLimits& limits)
{
    // Either rule alone is enough. The result tells whether ENOENT, EPERM and EINVAL may be about
    // the name rather than the folder.
    return !limits.forbiddenCharacters.empty() || limits.refusesTrailingDotOrSpace;
}

} // namespace

// Expects a positive errno, so callers that hold a negated result turn it round first.
CopyProblem copyProblemFor(int error, CopyStep step, const FileSystemLimits& limits)
{
    // These errors are settled before the step is looked at, so they win over the cases below:
    // EROFS while opening the folder gives driveReadOnly, not folderNotWritable.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return CopyProblem::driveFull;
    case EFBIG:
        return CopyProblem::fileTooLarge;
    case ENAMETOOLONG:
        return CopyProblem::nameTooLong;
    case EEXIST:
        return CopyProblem::nameTaken;
    // What a drive pulled out (or whose FUSE daemon died) answers to everything after.
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case ESTALE:
        return CopyProblem::driveDisconnected;
    case EIO:
        return CopyProblem::driveError;
    case EROFS:
        return CopyProblem::driveReadOnly;
    default:
        break;
    }
    // What remains depends on the step: ENOENT is a missing folder when opening the destination,
    // but a missing file when reading the source.
    switch (step) {
    case CopyStep::openingFolder:
        if (error == ENOENT || error == ENOTDIR) {
            return CopyProblem::folderMissing;
        }
        if (error == EACCES || error == EPERM || error == ELOOP) {
            return CopyProblem::folderNotWritable;
        }
        break;
    case CopyStep::readingSource:
        if (error == ENOENT || error == ENOTDIR) {
            return CopyProblem::sourceMissing;
        }
        // No error from this step reaches unknown: EACCES, EISDIR and EINVAL all end here.
        return CopyProblem::sourceUnreadable;
    case CopyStep::writing:
    case CopyStep::naming:
        // EACCES blames the folder on every file system. EPERM does so only where names are
        // unrestricted; otherwise it falls through to nameRefused.
        if (error == EACCES || (error == EPERM && !restrictsNames(limits))) {
            return CopyProblem::folderNotWritable;
        }
        // The folder, once open, was there: a name that is not found when it is made is a
        // folder taken away with its drive.
        if (error == ENOENT && !restrictsNames(limits)) {
            return CopyProblem::folderMissing;
        }
        // Windows file systems answer a name they will not store with any of these.
        if (error == EILSEQ || (restrictsNames(limits) && (error == EINVAL || error == EPERM || error == ENOENT))) {
            return CopyProblem::nameRefused;
        }
        break;
    }
    // Reached, for example, by EINVAL while writing to a file system without name rules.
    return CopyProblem::unknown;
}

std::string copyProblemText(CopyProblem problem, const FileSystemLimits& limits, const std::string& forbidden)
{
    switch (problem) {
    case CopyProblem::nameHasForbiddenCharacters:
        return "The file name has characters this drive cannot store (" + forbidden + ")";
    case CopyProblem::nameEndsInDotOrSpace:
        return "The file name ends in a dot or a space, which this drive cannot store";
    case CopyProblem::nameRefused:
        return "The drive cannot store this file name";
    case CopyProblem::nameTooLong:
        return "The file name is too long for this drive";
    case CopyProblem::nameTaken:
        return "A file of this name was put in the folder while this one was copied";
    case CopyProblem::fileTooLarge:
        // The 64-bit operand is needed because 4 << 30 is 4294967296, too large for a 32-bit int.
        // A limit of 4294967295 bytes gets the 4 GB sentence; no limit, or one of 4294967296, gets
        // the general one.
        if (limits.largestFile && *limits.largestFile < (std::uint64_t{4} << 30)) {
            return "This drive holds files up to 4 GB";
        }
        return "The file is too large for this drive";
    case CopyProblem::driveFull:
        return "The drive is full";
    case CopyProblem::driveDisconnected:
        return "The drive was disconnected";
    case CopyProblem::driveError:
        return "The drive could not be written";
    case CopyProblem::folderMissing:
        return "The folder was not found";
    case CopyProblem::folderNotWritable:
        return "You may not write to this folder";
    case CopyProblem::driveReadOnly:
        return "The drive is read-only";
    case CopyProblem::sourceMissing:
        return "The file is no longer there";
    case CopyProblem::sourceUnreadable:
        return "The file could not be read";
    case CopyProblem::unknown:
        // With no default label, compilers that check enum switches can warn when a new
        // CopyProblem has no text.
        break;
    }
    return "The file could not be copied";
}

// Unlike the problem text, each sentence brings its own full stop, since copyFailureMessage adds
// one only between the two.
std::string copyProblemAdvice(CopyProblem problem)
{
    switch (problem) {
    case CopyProblem::nameHasForbiddenCharacters:
    case CopyProblem::nameEndsInDotOrSpace:
    case CopyProblem::nameRefused:
    case CopyProblem::nameTooLong:
        return "Rename the file, or choose another destination.";
    case CopyProblem::nameTaken:
        return "Add the file again to choose whether to replace it.";
    case CopyProblem::fileTooLarge:
        return "Choose another destination, or a drive formatted as exFAT or NTFS.";
    case CopyProblem::driveFull:
        return "Make room on the drive, or choose another destination.";
    case CopyProblem::driveDisconnected:
        return "Connect the drive again, then add the file again.";
    case CopyProblem::driveError:
        return "Check the drive, then add the file again.";
    case CopyProblem::folderMissing:
        return "Connect its drive if it is on one, or choose the folder again in Preferences.";
    case CopyProblem::folderNotWritable:
        return "Choose another destination, or allow yourself to write to this folder.";
    case CopyProblem::driveReadOnly:
        return "Choose another destination.";
    case CopyProblem::sourceMissing:
        return "Export it again, then add it.";
    case CopyProblem::sourceUnreadable:
        return "Check the file's permissions, then add it again.";
    case CopyProblem::unknown:
        break;
    }
    return "Try again, or choose another destination.";
}

} // namespace cc::platform
