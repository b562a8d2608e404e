#pragma once

#include "Platform/Portable/FileSystemLimits.h"

#include <string>

namespace cc::platform {

// What stood in a copy's way, in the user's terms.
enum class CopyProblem {
    unknown,
    nameHasForbiddenCharacters, // the drive's file system cannot store some characters of the name
    nameEndsInDotOrSpace,
    nameRefused, // refused by the drive for a reason its type does not tell
    nameTooLong,
    nameTaken, // something appeared under the name while the file was copied
    fileTooLarge,
    driveFull,
    driveDisconnected,
    driveError,
    folderMissing,
    folderNotWritable,
    driveReadOnly,
    sourceMissing,
    sourceUnreadable,
};

// The step of a copy that failed.
enum class CopyStep {
    openingFolder, // the destination folder
    readingSource,
    writing, // making, filling and flushing the temporary file
    naming, // giving the finished file its name
};

// The problem a system error `error` at `step` stands for, on a destination whose file system
// has `limits`.
CopyProblem copyProblemFor(int error, CopyStep step, const FileSystemLimits& limits);

// What happened, as one sentence without a closing full stop: "The drive is full".
// `forbidden` lists the characters of a name the drive cannot store (": ?").
std::string copyProblemText(CopyProblem problem, const FileSystemLimits& limits, const std::string& forbidden = {});

// What the user can do about it, as one sentence.
std::string copyProblemAdvice(CopyProblem problem);

} // namespace cc::platform
