/*
 * Checks the chain from a system error to the words shown to a user: the file system's name gives
 * its limits, these with the error number and the copy step give a problem, and the problem gives
 * a text and an advice. The steps are called separately here, so a wrong text may come from the
 * choice of problem or from its wording.
 */
#include "Platform/Portable/CopyFailureText.h"

#include <gtest/gtest.h>

#include <cerrno>

using cc::platform::CopyProblem;
using cc::platform::copyProblemAdvice;
using cc::platform::copyProblemFor;
using cc::platform::copyProblemText;
using cc::platform::CopyStep;
using cc::platform::fileSystemLimits;

TEST(CopyFailureText, SystemErrorsAreToldInTheUsersTerms)
{
    struct Case {
        int error;
        CopyStep step;
        const char* fileSystem;
        const char* text;
    };
    // The same error number means different things by step and file system. ENOENT is a missing
    // folder when opening the folder, a name that cannot be stored when writing to exfat, a
    // missing folder again when writing to ext4, and a vanished file when reading the source. The
    // last row is the fallback: EINVAL while writing to ext4 fits no special case and gets the
    // general text.
    const Case cases[] = {
        {ENOSPC, CopyStep::writing, "exfat", "The drive is full"},
        {EDQUOT, CopyStep::writing, "ext4", "The drive is full"},
        {EFBIG, CopyStep::writing, "vfat", "This drive holds files up to 4 GB"},
        {EFBIG, CopyStep::writing, "ext4", "The file is too large for this drive"},
        {ENOTCONN, CopyStep::writing, "fuseblk", "The drive was disconnected"},
        {ENOTCONN, CopyStep::openingFolder, "", "The drive was disconnected"},
        {ENODEV, CopyStep::naming, "vfat", "The drive was disconnected"},
        {EIO, CopyStep::writing, "vfat", "The drive could not be written"},
        {EROFS, CopyStep::writing, "ext4", "The drive is read-only"},
        {ENOENT, CopyStep::openingFolder, "", "The folder was not found"},
        {ENOTDIR, CopyStep::openingFolder, "", "The folder was not found"},
        {ENOENT, CopyStep::writing, "ext4", "The folder was not found"}, // after umount -l
        {EACCES, CopyStep::openingFolder, "", "You may not write to this folder"},
        {EPERM, CopyStep::writing, "ext4", "You may not write to this folder"},
        {EACCES, CopyStep::writing, "vfat", "You may not write to this folder"},
        {ENOENT, CopyStep::writing, "exfat", "The drive cannot store this file name"},
        {EPERM, CopyStep::naming, "vfat", "The drive cannot store this file name"},
        {EINVAL, CopyStep::naming, "ntfs3", "The drive cannot store this file name"},
        {EILSEQ, CopyStep::writing, "ext4", "The drive cannot store this file name"},
        {ENAMETOOLONG, CopyStep::writing, "vfat", "The file name is too long for this drive"},
        {EEXIST, CopyStep::naming, "ext4", "A file of this name was put in the folder while this one was copied"},
        {ENOENT, CopyStep::readingSource, "vfat", "The file is no longer there"},
        {EACCES, CopyStep::readingSource, "ext4", "The file could not be read"},
        {EINVAL, CopyStep::writing, "ext4", "The file could not be copied"},
    };
    for (const auto& c : cases) {
        // Shows the number and file system of a failing row, as the loop's checks look alike.
        SCOPED_TRACE(std::to_string(c.error) + " on " + c.fileSystem);
        const auto limits = fileSystemLimits(c.fileSystem);
        const auto problem = copyProblemFor(c.error, c.step, limits);
        // The limits are needed again for the text, since EFBIG names 4 GB on vfat but no size on
        // ext4.
        EXPECT_EQ(copyProblemText(problem, limits), c.text);
        EXPECT_FALSE(copyProblemAdvice(problem).empty());
    }
}

TEST(CopyFailureText, ANameWithForbiddenCharactersNamesThem)
{
    // The third argument is the list of offending characters, which the text repeats in brackets.
    EXPECT_EQ(copyProblemText(CopyProblem::nameHasForbiddenCharacters, fileSystemLimits("exfat"), ": ?"),
              "The file name has characters this drive cannot store (: ?)");
    EXPECT_EQ(copyProblemAdvice(CopyProblem::driveFull), "Make room on the drive, or choose another destination.");
    EXPECT_EQ(copyProblemAdvice(CopyProblem::driveDisconnected), "Connect the drive again, then add the file again.");
}
