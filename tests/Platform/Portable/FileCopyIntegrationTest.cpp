#include "Platform/Portable/FileCopy.h"

#include "Doubles/SmallFileSystem.h"
#include "Support/TempDir.h"
#include "Support/SecondUser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iostream>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using cc::platform::copyFileAtomically;
using cc::platform::CopyMode;
using cc::platform::temporaryCopyName;
using cc::testsupport::entryNames;
using cc::testsupport::readFile;
using cc::testsupport::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// What is at `path`: a folder's entries, a file's contents, or nothing.
std::vector<std::string> snapshot(const fs::path& path)
{
    if (fs::is_directory(path)) {
        return entryNames(path);
    }
    return {fs::exists(path) ? "file: " + readFile(path) : "nothing"};
}

bool isTemporaryName(const std::string& name)
{
    return name.starts_with(".~") && name.ends_with(".tmp");
}

int errorOf(const std::optional<cc::platform::FileCopyError>& error)
{
    return error ? error->code.value() : 0;
}

} // namespace

TEST(FileCopy, CopiesUnderTheSourceNameWithItsPermissionsAndNothingElse)
{
    const std::vector<std::string> names = {"Mix 3.wav", "it's a \"mix\".wav", "Gr\u00fc\u00dfe \u2192 Ende.aif",
                                            "two\nlines.wav", std::string(255 - 4, 'x') + ".wav"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        TempDir temp;
        const auto source = temp.writeFile("Session/" + name, std::string(300000, 'a') + "end");
        fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const auto folder = temp.makeDir("Masters");

        const auto error = copyFileAtomically(source.string(), (folder / name).string(), CopyMode::createNew);

        ASSERT_FALSE(error) << error->description;
        EXPECT_EQ(readFile(folder / name), readFile(source));
        EXPECT_THAT(entryNames(folder), ElementsAre(name));
        EXPECT_EQ(fs::status(folder / name).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
}

// A copy into a shared destination is never readable by more people than a file the user
// made there would be: the source's bits, narrowed by the umask.
TEST(FileCopy, PermissionsAreTheSourcesNarrowedByTheUmask)
{
    struct Case {
        fs::perms source;
        mode_t umask;
        fs::perms copy;
    };
    using P = fs::perms;
    const std::vector<Case> cases{
        {P::owner_read | P::owner_write | P::group_read | P::others_read, 077, P::owner_read | P::owner_write},
        {P::owner_read | P::owner_write | P::group_read | P::others_read, 027,
         P::owner_read | P::owner_write | P::group_read},
        {P::owner_read | P::owner_write, 002, P::owner_read | P::owner_write},
        {P::owner_all | P::group_all | P::others_all, 022,
         P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask));
        TempDir temp;
        const auto source = temp.writeFile("Session/take3.wav", "RIFF");
        fs::permissions(source, c.source);
        const auto folder = temp.makeDir("Shared");
        const mode_t previous = ::umask(c.umask);
        const auto error = copyFileAtomically(source.string(), (folder / "take3.wav").string(), CopyMode::createNew);
        ::umask(previous);
        ASSERT_FALSE(error) << error->description;
        EXPECT_EQ(fs::status(folder / "take3.wav").permissions(), c.copy);
    }
}

TEST(FileCopy, CreateNewNeverOverwritesAndReplaceSwapsInTheCompleteFile)
{
    TempDir temp;
    const auto source = temp.writeFile("Session/Mix.wav", "new take");
    const auto folder = temp.makeDir("Masters");
    const auto dest = temp.writeFile("Masters/Mix.wav", "old take");

    const auto refused = copyFileAtomically(source.string(), dest.string(), CopyMode::createNew);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code.value(), EEXIST);
    EXPECT_EQ(refused->description, "File exists");
    EXPECT_EQ(readFile(dest), "old take");
    EXPECT_THAT(entryNames(folder), ElementsAre("Mix.wav"));

    EXPECT_FALSE(copyFileAtomically(source.string(), dest.string(), CopyMode::replaceExisting));
    EXPECT_EQ(readFile(dest), "new take");
    EXPECT_THAT(entryNames(folder), ElementsAre("Mix.wav"));
    EXPECT_EQ(readFile(source), "new take");
}

TEST(FileCopy, FailuresLeaveSourceAndDestinationAsTheyWere)
{
    struct Case {
        const char* what;
        std::function<void(TempDir&)> prepare;
        std::string source;
        std::string destination;
        CopyMode mode;
        int error;
    };
    const Case cases[] = {
        {"destination folder is a file", [](TempDir& t) { t.writeFile("Masters", "a file"); }, "Session/Mix.wav",
         "Masters/Mix.wav", CopyMode::createNew, ENOTDIR},
        {"destination folder missing", [](TempDir&) {}, "Session/Mix.wav", "Gone/Mix.wav", CopyMode::createNew, ENOENT},
        {"source missing", [](TempDir& t) { t.makeDir("Masters"); }, "Session/Nothing.wav", "Masters/Nothing.wav",
         CopyMode::createNew, ENOENT},
        {"source is a folder", [](TempDir& t) { t.makeDir("Masters"); }, "Session", "Masters/Session",
         CopyMode::createNew, EISDIR},
        {"replacing a folder", [](TempDir& t) { t.writeFile("Masters/Mix.wav/inside.txt", "kept"); }, "Session/Mix.wav",
         "Masters/Mix.wav", CopyMode::replaceExisting, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        temp.writeFile("Session/Mix.wav", "take");
        c.prepare(temp);
        const auto folder = temp.path() / fs::path(c.destination).parent_path();
        const auto before = snapshot(folder);

        const auto error =
            copyFileAtomically((temp.path() / c.source).string(), (temp.path() / c.destination).string(), c.mode);

        ASSERT_TRUE(error);
        EXPECT_EQ(error->code.value(), c.error);
        EXPECT_EQ(error->description, std::generic_category().message(c.error));
        EXPECT_EQ(readFile(temp.path() / "Session/Mix.wav"), "take");
        EXPECT_EQ(snapshot(folder), before);
        if (fs::is_directory(temp.path() / "Masters/Mix.wav")) {
            EXPECT_EQ(readFile(temp.path() / "Masters/Mix.wav/inside.txt"), "kept");
        }
    }
}

TEST(FileCopy, ReadOnlyDestinationFolderIsRefused)
{
    TempDir temp;
    const auto source = temp.writeFile("Session/Mix.wav", "take");
    const auto folder = temp.makeDir("Masters");
    fs::permissions(folder,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec
                        | fs::perms::others_read | fs::perms::others_exec);

    int error = 0;
    if (geteuid() != 0) {
        error = errorOf(copyFileAtomically(source.string(), (folder / "Mix.wav").string(), CopyMode::createNew));
    } else {
        // Root ignores permissions: copy from a child that runs as nobody.
        fs::permissions(temp.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(source.parent_path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        fs::permissions(source, fs::perms::others_read, fs::perm_options::add);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(255);
            }
            _exit(errorOf(copyFileAtomically(source.string(), (folder / "Mix.wav").string(), CopyMode::createNew)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 255) << "could not become nobody";
        error = WEXITSTATUS(status);
    }
    EXPECT_EQ(error, EACCES);
    EXPECT_THAT(entryNames(folder), IsEmpty());
    EXPECT_EQ(readFile(source), "take");
}

TEST(FileCopy, ALeftoverTemporaryFileIsNeitherReusedNorTouched)
{
    TempDir temp;
    const auto source = temp.writeFile("Session/Mix.wav", "take");
    const auto folder = temp.makeDir("Masters");
    const std::string leftover = cc::platform::temporaryCopyName("Mix.wav", 0);
    EXPECT_EQ(leftover, ".~Mix.wav.corvena.tmp");
    temp.writeFile("Masters/" + leftover, "from a copy that was killed");

    ASSERT_FALSE(copyFileAtomically(source.string(), (folder / "Mix.wav").string(), CopyMode::createNew));

    EXPECT_THAT(entryNames(folder), ElementsAre(leftover, "Mix.wav"));
    EXPECT_EQ(readFile(folder / leftover), "from a copy that was killed");
    EXPECT_EQ(readFile(folder / "Mix.wav"), "take");
    for (int attempt = 1; attempt < 4; ++attempt) {
        const auto name = cc::platform::temporaryCopyName("Mix.wav", attempt);
        EXPECT_TRUE(isTemporaryName(name)) << name;
        EXPECT_NE(name, leftover);
    }
    EXPECT_LE(cc::platform::temporaryCopyName(std::string(255, 'x'), 3).size(), 255U);
}

// A copy killed half-way: the final name holds nothing new, and an old file keeps its bytes.
TEST(FileCopy, ACopyKilledHalfWayLeavesTheDestinationAsItWas)
{
    constexpr off_t size = off_t{1} << 30;
    for (const CopyMode mode : {CopyMode::createNew, CopyMode::replaceExisting}) {
        const bool replacing = mode == CopyMode::replaceExisting;
        SCOPED_TRACE(replacing ? "replace" : "new file");
        TempDir temp;
        const auto source = temp.writeFile("Session/Big.wav", "");
        ASSERT_EQ(truncate(source.c_str(), size), 0);
        const auto folder = temp.makeDir("Masters");
        if (replacing) {
            temp.writeFile("Masters/Big.wav", "old bytes");
        }

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            copyFileAtomically(source.string(), (folder / "Big.wav").string(), mode);
            _exit(0);
        }
        // Kill it once the temporary file has data in it.
        const auto temporary = folder / cc::platform::temporaryCopyName("Big.wav", 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code ignored;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto written = fs::file_size(temporary, ignored);
            if (!ignored && written > 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the copy finished before it could be killed";

        const auto left = entryNames(folder);
        if (replacing) {
            EXPECT_EQ(readFile(folder / "Big.wav"), "old bytes");
            EXPECT_THAT(left, ElementsAre(temporaryCopyName("Big.wav", 0), "Big.wav"));
        } else {
            EXPECT_THAT(left, ElementsAre(temporaryCopyName("Big.wav", 0)));
        }
        const auto partial = fs::file_size(temporary, ignored);
        EXPECT_GT(partial, 0U);
        EXPECT_LT(partial, static_cast<std::uintmax_t>(size));
    }
}

namespace {

// Waits (bounded) until the file at `path` has data in it.
bool waitForData(const fs::path& path, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        const auto written = fs::file_size(path, ignored);
        if (!ignored && written > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A copy run in a child process; its exit status is the copy's error number (0: copied).
pid_t copyInChild(const fs::path& source, const fs::path& destination)
{
    const pid_t child = fork();
    if (child == 0) {
        const auto error = copyFileAtomically(source.string(), destination.string(), CopyMode::createNew);
        _exit(error ? (error->sourceChanged ? 254 : error->code.value()) : 0);
    }
    return child;
}

int exitStatusOf(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string pattern(std::size_t bytes)
{
    std::string text(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        text[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    }
    return text;
}

} // namespace

TEST(FileCopy, AFullDiskLeavesNothingUnderAnyNameAndTheSourceUntouched)
{
    cc::doubles::SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
    }
    TempDir temp;
    const std::string take = pattern(3 << 20);
    const auto source = temp.writeFile("Session/Mix.wav", take);
    for (const CopyMode mode : {CopyMode::createNew, CopyMode::replaceExisting}) {
        const bool replacing = mode == CopyMode::replaceExisting;
        SCOPED_TRACE(replacing ? "replace" : "new file");
        const auto folder = disk.path() / (replacing ? "Replace" : "New");
        fs::create_directory(folder);
        if (replacing) {
            temp.writeFile(folder / "Mix.wav", "old take");
        }

        const auto error = copyFileAtomically(source.string(), (folder / "Mix.wav").string(), mode);

        ASSERT_TRUE(error);
        EXPECT_EQ(error->code.value(), ENOSPC);
        EXPECT_EQ(error->description, "No space left on device");
        EXPECT_FALSE(error->sourceChanged);
        if (replacing) {
            EXPECT_THAT(entryNames(folder), ElementsAre("Mix.wav"));
            EXPECT_EQ(readFile(folder / "Mix.wav"), "old take");
        } else {
            EXPECT_THAT(entryNames(folder), IsEmpty());
        }
        EXPECT_EQ(readFile(source), take);
    }
    // The space the temporary file took is free again.
    const auto small = temp.writeFile("Session/Small.wav", pattern(200 << 10));
    EXPECT_FALSE(copyFileAtomically(small.string(), (disk.path() / "New/Small.wav").string(), CopyMode::createNew));
    EXPECT_EQ(readFile(disk.path() / "New/Small.wav"), readFile(small));
}

TEST(FileCopy, ADestinationMadeReadOnlyIsRefused)
{
    cc::doubles::SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.error();
    }
    TempDir temp;
    const auto source = temp.writeFile("Session/Mix.wav", "take");
    fs::create_directory(disk.path() / "Masters");
    ASSERT_TRUE(disk.setReadOnly(true));
    const auto error =
        copyFileAtomically(source.string(), (disk.path() / "Masters/Mix.wav").string(), CopyMode::createNew);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code.value(), EROFS);
    EXPECT_EQ(error->description, "Read-only file system");
    EXPECT_THAT(entryNames(disk.path() / "Masters"), IsEmpty());
    EXPECT_EQ(readFile(source), "take");
}

TEST(FileCopy, OnlyTheExpectedVersionOfTheSourceIsPutInPlace)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool copied;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"appended", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }, false},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 3); }, false},
        {"rewritten at the same size",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::in | std::ios::out) << "TAKE";
             fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
         },
         false},
        {"replaced by another file",
         [](const fs::path& file) {
             std::ofstream(file.string() + ".new") << "take two";
             fs::rename(file.string() + ".new", file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const auto source = temp.writeFile("Session/Mix.wav", "take one");
        const auto folder = temp.makeDir("Masters");
        const auto offered = cc::platform::fileVersion(source.string());
        ASSERT_TRUE(offered);
        c.change(source);

        const auto error =
            copyFileAtomically(source.string(), (folder / "Mix.wav").string(), CopyMode::createNew, offered);

        if (c.copied) {
            EXPECT_FALSE(error);
            EXPECT_THAT(entryNames(folder), ElementsAre("Mix.wav"));
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->sourceChanged);
            EXPECT_THAT(entryNames(folder), IsEmpty());
        }
    }
}

TEST(FileCopy, AnAudioFileWhoseHeaderIsUnfinishedIsCopiedOnlyOnceCompleteOrTenMinutesOld)
{
    const auto headers = fs::path(CC_SOURCE_DIR) / "tests/Platform/Portable/AudioHeaders";
    const struct {
        const char* source; // written by ffmpeg part-way through its render, or at the end
        std::chrono::minutes age;
        bool copied;
    } cases[] = {
        {"ffmpeg-partial.wav", std::chrono::minutes(0), false},
        {"ffmpeg-partial.m4a", std::chrono::minutes(9), false},
        {"ffmpeg.wav", std::chrono::minutes(0), true},
        // Left so by a broken exporter: copied all the same.
        {"ffmpeg-partial.wav", std::chrono::minutes(11), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ", " + std::to_string(c.age.count()) + " minutes old");
        TempDir temp;
        const auto source = temp.writeFile("Session/Render.wav", readFile(headers / c.source));
        fs::last_write_time(source, fs::file_time_type::clock::now() - c.age);
        const auto folder = temp.makeDir("Masters");

        const auto error = copyFileAtomically(source.string(), (folder / "Render.wav").string(), CopyMode::createNew,
                                              cc::platform::fileVersion(source.string()));

        if (c.copied) {
            EXPECT_FALSE(error);
            EXPECT_EQ(readFile(folder / "Render.wav"), readFile(source));
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->sourceChanged);
            EXPECT_THAT(entryNames(folder), IsEmpty());
        }
    }
}

// The source changes while its data is copied: the copy never puts a file in place that is
// not the whole of one version of it. A change that comes only after the copy finished proves
// nothing, and is tried again.
TEST(FileCopy, ASourceChangedDuringTheCopyIsNeverPutInPlace)
{
    constexpr off_t size = off_t{256} << 20;
    const std::pair<const char*, std::function<void(const fs::path&)>> changes[] = {
        {"appended", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 4096); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        bool proven = false;
        for (int attempt = 0; attempt < 5 && !proven; ++attempt) {
            TempDir temp;
            const auto source = temp.writeFile("Session/Big.wav", "");
            ASSERT_EQ(truncate(source.c_str(), size), 0);
            const auto folder = temp.makeDir("Masters");
            std::optional<cc::platform::FileCopyError> error;
            std::thread copy([&] {
                error = copyFileAtomically(source.string(), (folder / "Big.wav").string(), CopyMode::createNew);
            });
            ASSERT_TRUE(waitForData(folder / cc::platform::temporaryCopyName("Big.wav", 0)));
            change(source);
            copy.join();
            if (error) {
                EXPECT_TRUE(error->sourceChanged) << error->description;
                EXPECT_THAT(entryNames(folder), IsEmpty());
                proven = true;
            } else {
                // Finished before the change: then it holds the whole first version.
                EXPECT_EQ(fs::file_size(folder / "Big.wav"), static_cast<std::uintmax_t>(size));
                EXPECT_THAT(entryNames(folder), ElementsAre("Big.wav"));
            }
        }
        EXPECT_TRUE(proven) << "every copy finished before the source could be changed";
    }
}

// A copy killed part-way leaves its temporary file; a later copy into the folder removes it,
// but not the temporary file of a copy that is still running (here: stopped half-way).
TEST(FileCopy, AbandonedTemporaryFilesAreRemovedButALiveCopysIsKept)
{
    constexpr off_t size = off_t{1} << 30;
    TempDir temp;
    const auto killedSource = temp.writeFile("Session/Killed.wav", "");
    const auto liveSource = temp.writeFile("Session/Live.wav", "");
    ASSERT_EQ(truncate(killedSource.c_str(), size), 0);
    ASSERT_EQ(truncate(liveSource.c_str(), size / 4), 0);
    const auto folder = temp.makeDir("Masters");
    // Names a copy never writes are left alone, whatever they look like.
    temp.writeFile("Masters/.~lock.Mix.wav#", "another program's");
    temp.writeFile("Masters/Mix.wav", "a finished copy");
    temp.makeDir("Masters/.~folder.tmp");

    const pid_t killed = copyInChild(killedSource, folder / "Killed.wav");
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(waitForData(folder / cc::platform::temporaryCopyName("Killed.wav", 0)));
    kill(killed, SIGKILL);
    ASSERT_EQ(exitStatusOf(killed), 128 + SIGKILL);

    const pid_t live = copyInChild(liveSource, folder / "Live.wav");
    ASSERT_GT(live, 0);
    ASSERT_TRUE(waitForData(folder / cc::platform::temporaryCopyName("Live.wav", 0)));
    kill(live, SIGSTOP);
    ASSERT_TRUE(fs::exists(folder / cc::platform::temporaryCopyName("Live.wav", 0)))
        << "the live copy finished before it could be stopped";

    EXPECT_EQ(cc::platform::removeAbandonedCopies(folder.string()), 1);
    EXPECT_THAT(entryNames(folder),
                ElementsAre(temporaryCopyName("Live.wav", 0), ".~folder.tmp", ".~lock.Mix.wav#", "Mix.wav"));

    kill(live, SIGCONT);
    EXPECT_EQ(exitStatusOf(live), 0);
    EXPECT_EQ(fs::file_size(folder / "Live.wav"), static_cast<std::uintmax_t>(size / 4));
    EXPECT_THAT(entryNames(folder), ElementsAre(".~folder.tmp", ".~lock.Mix.wav#", "Live.wav", "Mix.wav"));
    EXPECT_EQ(cc::platform::removeAbandonedCopies(folder.string()), 0);
}

namespace {

// A file the clean-up may meet in a destination folder.
fs::path writeLeftover(const TempDir& temp, const fs::path& path, const char* mark)
{
    const auto file = temp.writeFile(path, "half a take");
    if (mark != nullptr) {
        EXPECT_EQ(::setxattr(file.c_str(), "user.corvena-connect.copy", mark, std::strlen(mark), 0), 0);
    }
    return file;
}

} // namespace

// The clean-up removes what this app's copies left behind and nothing else: not the user's
// own files that merely look temporary, not a look-alike without the app's mark, not one a copy
// on another machine sharing the folder is writing, and never another user's.
TEST(FileCopy, TheCleanUpRemovesOnlyTemporaryFilesThisAppsCopiesMarked)
{
    cc::testsupport::SecondUser colleague;
    TempDir temp;
    const auto folder = temp.makeDir("Masters");
    // The mark a copy on this machine gives its temporary file, taken from a real one.
    const auto sample = temp.writeFile("Sample/x", "");
    {
        const cc::platform::UniqueFd fd(::open(sample.c_str(), O_RDONLY | O_CLOEXEC));
        cc::platform::markTemporaryCopy(fd.get());
    }
    char ours[256] = {};
    ASSERT_GT(::getxattr(sample.c_str(), "user.corvena-connect.copy", ours, sizeof ours - 1), 0)
        << "this file system keeps no extended attributes";

    struct Case {
        std::string name;
        const char* mark; // nullptr: none
        bool colleagues; // belongs to the other user
        bool removed;
    };
    std::vector<Case> cases = {
        {".~notes.tmp", ours, false, false},
        {".~Mix draft.wav.tmp", nullptr, false, false},
        {temporaryCopyName("Unmarked.wav", 0), nullptr, false, false},
        {temporaryCopyName("Killed.wav", 0), ours, false, true},
        {temporaryCopyName("Killed again.wav", 2), ours, false, true},
        {temporaryCopyName("Other machine.wav", 0), "0123456789abcdef0123456789abcdef", false, false},
    };
    if (colleague.added()) {
        cases.push_back({temporaryCopyName("Colleague's.wav", 0), ours, true, false});
    } else {
        std::cout << "[  SKIPPED ] the other user's leftover: " << colleague.error() << "\n";
    }
    std::vector<std::string> kept;
    for (const auto& c : cases) {
        const auto file = writeLeftover(temp, folder / c.name, c.mark);
        if (c.colleagues) {
            ASSERT_EQ(::chown(file.c_str(), colleague.uid(), colleague.gid()), 0);
        }
        if (!c.removed) {
            kept.push_back(c.name);
        }
    }
    // A link under a leftover's name to a marked file of the user's elsewhere.
    const auto target = writeLeftover(temp, "Elsewhere/take.wav", ours);
    fs::create_symlink(target, folder / temporaryCopyName("Link.wav", 0));
    kept.push_back(temporaryCopyName("Link.wav", 0));
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(cc::platform::removeAbandonedCopies(folder.string()), 2);
    EXPECT_EQ(entryNames(folder), kept);
    EXPECT_TRUE(fs::exists(target));
}

// Where the file system keeps no extended attributes (ramfs here), a leftover with the app's
// temporary name counts as abandoned once nothing has written to it for an hour.
TEST(FileCopy, WithoutExtendedAttributesTheCleanUpWaitsAnHour)
{
    TempDir temp;
    const auto folder = temp.makeDir("Masters");
    if (::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a ramfs: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{folder};
    const auto stale = temp.writeFile(folder / temporaryCopyName("Stale.wav", 0), "half");
    const auto fresh = temp.writeFile(folder / temporaryCopyName("Fresh.wav", 0), "half");
    temp.writeFile(folder / ".~notes.tmp", "the user's");
    const timespec twoHoursAgo[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), twoHoursAgo, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".~notes.tmp").c_str(), twoHoursAgo, 0), 0);

    EXPECT_EQ(cc::platform::removeAbandonedCopies(folder.string()), 1);
    EXPECT_THAT(entryNames(folder), ElementsAre(temporaryCopyName("Fresh.wav", 0), ".~notes.tmp"));

    // A copy into it works all the same, and leaves nothing temporary.
    const auto source = temp.writeFile("Session/Mix.wav", "take");
    ASSERT_FALSE(copyFileAtomically(source.string(), (folder / "Mix.wav").string(), CopyMode::createNew));
    EXPECT_THAT(entryNames(folder), ElementsAre(temporaryCopyName("Fresh.wav", 0), ".~notes.tmp", "Mix.wav"));
}
