#include "Platform/Portable/FileCopy.h"

#include "Platform/Portable/AudioHeader.h"
#include "Platform/Portable/FileSystemLimits.h"
#include "Platform/Portable/FileUrl.h"
#include "Platform/Portable/OwnCopies.h"
#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/TextCase.h"
#include "Platform/Portable/Uuid.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>
#include <vector>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cc::platform {

namespace {

constexpr std::size_t maxNameBytes = NAME_MAX;
// Each chunk's writeback starts while the next is copied, so the final flush has less to wait for.
constexpr std::size_t copyChunk = std::size_t{32} << 20;
constexpr int maxTemporaryAttempts = 16;

FileCopyError systemError(int error)
{
    const std::error_code code(error, std::system_category());
    return {code, code.message(), false};
}

// `error` with what it means for a copy that failed at `step` on a file system of type `fileSystem`.
FileCopyError described(FileCopyError error, CopyStep step, const std::string& fileSystem)
{
    if (!error.sourceChanged && error.problem == CopyProblem::unknown) {
        error.problem = copyProblemFor(error.code.value(), step, fileSystemLimits(fileSystem));
    }
    error.fileSystem = fileSystem;
    return error;
}

FileCopyError sourceChangedError()
{
    FileCopyError error = systemError(EAGAIN);
    error.sourceChanged = true;
    return error;
}

constexpr std::string_view temporaryPrefix = ".~";
// This app's marker, then the suffix: ".~Mix.wav.corvena.tmp", or ".~Mix.wav.corvena-1a2b3c4d.tmp".
constexpr std::string_view temporaryMarker = ".corvena";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::size_t randomPartLength = 8;
// The extended attribute a copy's temporary file carries while it is written: which machine
// made it, so that a clean-up on another machine sharing the folder leaves it alone.
constexpr const char* copyMarkAttribute = "user.corvena-connect.copy";
// On a file system without extended attributes, a temporary file left alone for this long
// counts as abandoned (a copy in flight, here or elsewhere, keeps writing to it): an hour
// where a copy on another machine may be writing it, a minute on a disk or drive of this
// machine's own, where a copy in flight holds its lock.
constexpr long abandonedAfterSeconds = 3600;
constexpr long abandonedLocallyAfterSeconds = 60;

// Removes the temporary file unless the copy was completed.
class TemporaryFile {
public:
    TemporaryFile(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
    ~TemporaryFile()
    {
        if (!kept_) {
            ::unlinkat(directory_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& name() const { return name_; }
    void keep() { kept_ = true; }

private:
    int directory_;
    std::string name_;
    bool kept_ = false;
};

// Tells the record of the process's own copies (when there is one) which file a copy writes,
// and when it is given up or in place.
class OwnCopy {
public:
    OwnCopy(OwnCopies* record, int fd) : record_(record)
    {
        struct stat info {};
        if (record_ != nullptr && ::fstat(fd, &info) == 0) {
            device_ = info.st_dev;
            inode_ = info.st_ino;
            known_ = true;
            record_->writing(device_, inode_);
        }
    }
    ~OwnCopy()
    {
        if (known_ && !landed_) {
            record_->abandoned(device_, inode_);
        }
    }
    OwnCopy(const OwnCopy&) = delete;
    OwnCopy& operator=(const OwnCopy&) = delete;

    void landed(int fd)
    {
        if (const auto version = fileVersion(fd); known_ && version) {
            record_->landed(*version);
            landed_ = true;
        }
    }

private:
    OwnCopies* record_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool known_ = false;
    bool landed_ = false;
};

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string truncatedUtf8(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

bool isRetryableCopyError(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

// Copies everything from `in`'s offset to its end: in-kernel where the file systems allow it.
// `done` counts the bytes copied.
int copyData(int in, int out, off_t& done)
{
    enum class Method { copyFileRange, sendfile, readWrite } method = Method::copyFileRange;
    std::vector<char> buffer;
    done = 0;
    off_t flushed = 0;
    for (;;) {
        ssize_t copied = 0;
        switch (method) {
        case Method::copyFileRange:
            copied = ::copy_file_range(in, nullptr, out, nullptr, copyChunk, 0);
            if (copied < 0 && isRetryableCopyError(errno)) {
                method = Method::sendfile;
                continue;
            }
            break;
        case Method::sendfile:
            copied = ::sendfile(out, in, nullptr, copyChunk);
            if (copied < 0 && (errno == EINVAL || errno == ENOSYS)) {
                method = Method::readWrite;
                continue;
            }
            break;
        case Method::readWrite: {
            if (buffer.empty()) {
                buffer.resize(std::size_t{1} << 20);
            }
            copied = ::read(in, buffer.data(), buffer.size());
            for (ssize_t written = 0; copied > 0 && written < copied;) {
                const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(copied - written));
                if (n < 0 && errno != EINTR) {
                    return errno;
                }
                written += n < 0 ? 0 : n;
            }
            break;
        }
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (copied == 0) {
            // The kernel copies can stop short of the end on some network and FUSE file
            // systems: the end is confirmed by reading.
            if (method != Method::readWrite) {
                method = Method::readWrite;
                continue;
            }
            return 0;
        }
        done += copied;
        if (done - flushed >= static_cast<off_t>(copyChunk)) {
            ::sync_file_range(out, flushed, done - flushed, SYNC_FILE_RANGE_WRITE); // a hint; fsync follows
            flushed = done;
        }
    }
}

// Puts the finished temporary file under `name` unless something is there already.
int renameWithoutReplacing(int directory, const std::string& from, const std::string& name)
{
    if (::renameat2(directory, from.c_str(), directory, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails when the name is taken.
    if (::linkat(directory, from.c_str(), directory, name.c_str(), 0) == 0) {
        ::unlinkat(directory, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
        return errno;
    }
    // Neither (FAT-like file systems): check, then rename; only a file created in between is lost.
    struct stat existing {};
    if (::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(directory, from.c_str(), directory, name.c_str()) == 0 ? 0 : errno;
}

// The destination folder, resolved without following another user's links.
int openDestinationFolder(const std::string& path)
{
    const int fd = openFollowing(path, O_RDONLY | O_DIRECTORY, FollowLinks::ownThroughout);
    if (fd != -EACCES) {
        return fd;
    }
    // A folder that may be written but not listed (or a link refused: refused again).
    return openFollowing(path, O_PATH | O_DIRECTORY, FollowLinks::ownThroughout);
}

// What marks a temporary file as made on this machine.
const std::string& machineMark()
{
    static const std::string mark = [] {
        std::string id;
        std::ifstream("/etc/machine-id") >> id;
        if (id.empty()) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            id = host;
        }
        return id.empty() ? std::string("unknown") : id;
    }();
    return mark;
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether the name at `directory` is still the file open as `fd`.
bool nameIsFile(int directory, const std::string& name, int fd)
{
    struct stat named {};
    struct stat open {};
    return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Whether the name `source` holds something else now than the file that was read: another
// file, or a link that is not followed. A source removed meanwhile was still read whole.
bool nameMovedOn(const std::string& source, FollowLinks links, const FileVersion& read)
{
    struct stat item {};
    if (::lstat(source.c_str(), &item) != 0) {
        return false;
    }
    const auto named = fileVersion(source, links);
    return !named || named->device != read.device || named->inode != read.inode;
}

// Gives the unnamed file open as `fd` the name `name` in `directory`.
int nameUnnamedFile(int fd, int directory, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    // Without /proc: the same through the descriptor itself, where this process may.
    return ::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Creates the temporary file, locked for as long as it is open and marked as a copy's. Where
// the file system can, the file is made without a name and gets its name only once it is
// locked and marked, so that a copy killed at any moment leaves nothing a clean-up would not
// recognise. Elsewhere it is made under its name: a cleaner that removed the name between its
// creation and the lock leaves the file nameless, and then another is made.
int createLockedTemporary(int directory, const std::string& name, std::string& temporaryName)
{
    UniqueFd unnamed(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (unnamed) {
        markTemporaryCopy(unnamed.get());
        ::flock(unnamed.get(), LOCK_EX);
        int error = EEXIST;
        for (int attempt = 0; attempt < maxTemporaryAttempts && error == EEXIST; ++attempt) {
            temporaryName = temporaryCopyName(name, attempt);
            error = nameUnnamedFile(unnamed.get(), directory, temporaryName);
        }
        if (error == 0) {
            return unnamed.release();
        }
        if (error == EEXIST) {
            return -EEXIST;
        }
    }
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        temporaryName = temporaryCopyName(name, attempt);
        UniqueFd fd(
            ::openat(directory, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!fd) {
            if (errno != EEXIST) {
                return -errno;
            }
            continue;
        }
        // A file system without locks: copied all the same, and never taken for abandoned.
        const bool locked = ::flock(fd.get(), LOCK_EX) == 0;
        if (!locked || nameIsFile(directory, temporaryName, fd.get())) {
            markTemporaryCopy(fd.get());
            const int result = fd.get();
            fd.release();
            return result;
        }
    }
    return -EEXIST;
}

bool isHexDigits(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A name `temporaryCopyName` makes.
bool isTemporaryCopyName(std::string_view name)
{
    if (!name.starts_with(temporaryPrefix) || !name.ends_with(temporarySuffix)) {
        return false;
    }
    name.remove_prefix(temporaryPrefix.size());
    name.remove_suffix(temporarySuffix.size());
    if (name.size() > randomPartLength + 1 && name[name.size() - randomPartLength - 1] == '-'
        && isHexDigits(name.substr(name.size() - randomPartLength))) {
        name.remove_suffix(randomPartLength + 1);
    }
    return name.size() > temporaryMarker.size() && name.ends_with(temporaryMarker);
}

// Whether the temporary file open as `fd` was made by a copy of this app on this machine.
// Without extended attributes, the name and the age stand in for the mark.
bool carriesOwnMark(int fd, const struct stat& file, const std::string& fileSystem)
{
    char value[256];
    const ssize_t length = ::fgetxattr(fd, copyMarkAttribute, value, sizeof value);
    if (length >= 0) {
        return std::string_view(value, static_cast<std::size_t>(length)) == machineMark();
    }
    if (errno != ENOTSUP) {
        return false; // no mark (not made by a copy, or made before the mark was set), or unreadable
    }
    const long age = std::time(nullptr) - file.st_mtim.tv_sec;
    return age >= (mayBeSharedBetweenMachines(fileSystem) ? abandonedAfterSeconds : abandonedLocallyAfterSeconds);
}

} // namespace

std::string temporaryCopyName(const std::string& fileName, int attempt)
{
    std::string suffix(temporaryMarker);
    if (attempt > 0) {
        suffix += "-" + asciiLowercase(Uuid::random().uuidString().substr(0, randomPartLength));
    }
    suffix += temporarySuffix;
    const std::string prefix(temporaryPrefix);
    return prefix + truncatedUtf8(fileName, maxNameBytes - prefix.size() - suffix.size()) + suffix;
}

void markTemporaryCopy(int fd)
{
    // Where the file system keeps no extended attributes, the name and the age stand in for it.
    ::fsetxattr(fd, copyMarkAttribute, machineMark().data(), machineMark().size(), 0);
}

CopyDestination::CopyDestination(const std::string& folderPath, OwnCopies* ownCopies)
    : directory_(openDestinationFolder(folderPath)), ownCopies_(ownCopies)
{
    if (!directory_) {
        error_ = described(systemError(-directory_.get()), CopyStep::openingFolder, {});
        return;
    }
    fileSystem_ = fileSystemTypeOf(directory_.get());
}

bool CopyDestination::contains(const std::string& name) const
{
    struct stat item {};
    return directory_ && ::fstatat(directory_.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0;
}

int CopyDestination::removeAbandonedCopies() const
{
    if (!directory_) {
        return 0;
    }
    std::vector<std::string> candidates;
    {
        // Listed through a descriptor of its own: one opened for its path only cannot be read.
        DIR* listing = ::fdopendir(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (listing == nullptr) {
            return 0;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (isTemporaryCopyName(entry->d_name) && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
                candidates.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
    }
    int removed = 0;
    for (const auto& name : candidates) {
        UniqueFd fd(::openat(directory_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat file {};
        if (!fd || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()
            || !carriesOwnMark(fd.get(), file, fileSystem_)) {
            continue;
        }
        // A running copy holds its lock until its file has its final name. Holding the lock
        // here, check that the name is still this file (not one renamed into place meanwhile).
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !nameIsFile(directory_.get(), name, fd.get())) {
            continue;
        }
        if (::unlinkat(directory_.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

namespace {

// The process's umask, read without changing it (umask(2) can only set it, and setting it
// even for a moment would race with files other threads create). Without /proc, the
// usual 022.
mode_t userUmask()
{
    const auto status = readRegularFile("/proc/self/status", std::size_t{1} << 16);
    const auto at = status ? status->find("\nUmask:") : std::string::npos;
    if (at == std::string::npos) {
        return 022;
    }
    return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
}

// The source, opened and checked: a regular file that is the version expected.
struct OpenSource {
    UniqueFd fd;
    struct stat status {};
    FileVersion version;
};

std::variant<OpenSource, FileCopyError> openSource(const std::string& source,
                                                   const std::optional<FileVersion>& expected, FollowLinks links)
{
    // Non-blocking so that a pipe in place of the source does not hang the open.
    UniqueFd in(openFollowing(source, O_RDONLY | O_NONBLOCK, links));
    if (!in) {
        const int error = -in.get();
        // A link now where the file was, or another file swapped in while it was opened.
        if ((error == ELOOP && links == FollowLinks::none) || error == EAGAIN) {
            return sourceChangedError();
        }
        return systemError(error);
    }
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) {
        return systemError(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return systemError(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        return systemError(EINVAL);
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    const auto version = fileVersion(in.get());
    if (!version || (expected && *version != *expected)) {
        return sourceChangedError();
    }
    return OpenSource{std::move(in), status, *version};
}

// Fills the temporary file `out` from the source and flushes it, then checks that the source
// stayed as it was for the whole copy.
std::optional<FileCopyError> fillTemporary(const OpenSource& source, int out, const std::string& sourcePath,
                                           const std::optional<FileVersion>& expected, FollowLinks links)
{
    // The source's permission bits less those the user's umask takes from a new file, as `cp`
    // gives them: a copy is never readable by more people than a file the user makes there.
    // A file system that has no permission bits keeps its own.
    ::fchmod(out, source.status.st_mode & 0777 & ~userUmask());

    // The whole size at once: the file system can lay the data out in one run, and a drive
    // too full for it says so before anything is written. Where it cannot (FAT, network
    // shares), the copy is written as it comes.
    if (source.version.size > 0) {
        const int error = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, source.version.size) == 0 ? 0 : errno;
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
            return systemError(error);
        }
    }
    off_t copied = 0;
    if (const int error = copyData(source.fd.get(), out, copied)) {
        return systemError(error);
    }
    if (::fsync(out) != 0) {
        return systemError(errno);
    }
    // Still the same file, unchanged, and all of it: otherwise the copy is of a moving file.
    const auto after = fileVersion(source.fd.get());
    if (!after || *after != source.version || copied != source.version.size
        || nameMovedOn(sourcePath, links, source.version)) {
        return sourceChangedError();
    }
    // An offered file whose header is still unfinished is copied once its writer completes it.
    if (expected && stillBeingWritten(source.fd.get())) {
        return sourceChangedError();
    }
    return std::nullopt;
}

// Closes `file` on a thread of its own: the last close of a file already replaced frees its
// blocks, which takes long for a large file and need not hold up the copy that replaced it.
// The thread owns the descriptor and touches nothing else.
void releaseInBackground(UniqueFd file)
{
    if (!file) {
        return;
    }
    try {
        std::thread([held = std::move(file)]() mutable { held.close(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: closed here, when `file` goes out of scope.
    }
}

// The regular file a copy is about to replace, opened so that replacing it costs the copy
// as little as replacing it in place (as `cp` does) would: its pages are dropped from the
// cache first (they are clean once written back, and the copy needs that memory more), and,
// held open across the rename, its blocks are released when this descriptor closes rather than
// inside the rename (on ext4 ~90 ms per GiB, more with `discard`). None for anything else.
UniqueFd openToBeReplaced(int directory, const std::string& name)
{
    struct stat item {};
    if (::fstatat(directory, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(item.st_mode)) {
        return UniqueFd();
    }
    UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file) {
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    return file;
}

// Gives the finished temporary file its final name.
std::optional<FileCopyError> commitTemporary(int directory, const std::string& temporaryName, const std::string& name,
                                             CopyMode mode)
{
    if (mode == CopyMode::replaceExisting) {
        if (::renameat(directory, temporaryName.c_str(), directory, name.c_str()) != 0) {
            return systemError(errno);
        }
    } else if (const int error = renameWithoutReplacing(directory, temporaryName, name)) {
        return systemError(error);
    }
    return std::nullopt;
}

// A name or a size that a file system of type `fileSystem` will not take, told before anything
// is written: a drive otherwise refuses the name only at the end, or the size after gigabytes.
std::optional<FileCopyError> refusedByFileSystem(const std::string& name, std::int64_t size,
                                                 const std::string& fileSystem)
{
    const auto limits = fileSystemLimits(fileSystem);
    FileCopyError error;
    if (auto forbidden = forbiddenCharactersIn(name, limits); !forbidden.empty()) {
        error = systemError(EINVAL);
        error.problem = CopyProblem::nameHasForbiddenCharacters;
        error.forbiddenCharacters = std::move(forbidden);
    } else if (endsInRefusedCharacter(name, limits)) {
        error = systemError(EINVAL);
        error.problem = CopyProblem::nameEndsInDotOrSpace;
    } else if (limits.largestFile && size >= 0 && static_cast<std::uint64_t>(size) > *limits.largestFile) {
        error = systemError(EFBIG);
        error.problem = CopyProblem::fileTooLarge;
    } else {
        return std::nullopt;
    }
    error.fileSystem = fileSystem;
    return error;
}

} // namespace

std::optional<FileCopyError> CopyDestination::copyIn(const std::string& source, const std::string& name, CopyMode mode,
                                                     const std::optional<FileVersion>& expected,
                                                     FollowLinks sourceLinks) const
{
    if (!directory_) {
        return error_;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return systemError(EISDIR);
    }

    auto opened = openSource(source, expected, sourceLinks);
    if (auto* error = std::get_if<FileCopyError>(&opened)) {
        return described(std::move(*error), CopyStep::readingSource, fileSystem_);
    }
    const auto& in = std::get<OpenSource>(opened);
    if (auto refused = refusedByFileSystem(name, in.version.size, fileSystem_)) {
        return refused;
    }

    const int directory = directory_.get();
    std::string temporaryName;
    const int outFd = createLockedTemporary(directory, name, temporaryName);
    if (outFd < 0) {
        return described(systemError(-outFd), CopyStep::writing, fileSystem_);
    }
    UniqueFd out(outFd);
    TemporaryFile temporary(directory, temporaryName);
    OwnCopy own(ownCopies_, out.get());
    UniqueFd replaced = mode == CopyMode::replaceExisting ? openToBeReplaced(directory, name) : UniqueFd();
    if (auto error = fillTemporary(in, out.get(), source, expected, sourceLinks)) {
        return described(std::move(*error), CopyStep::writing, fileSystem_);
    }
    if (auto error = commitTemporary(directory, temporary.name(), name, mode)) {
        return described(std::move(*error), CopyStep::naming, fileSystem_);
    }
    releaseInBackground(std::move(replaced));
    temporary.keep();
    // The finished file is the user's own and carries no mark (removed only now: a temporary
    // file without its mark would never be cleaned up).
    ::fremovexattr(out.get(), copyMarkAttribute);
    own.landed(out.get());
    // Closed (and unlocked) only now that the file has its final name. Delayed write errors
    // were reported by fsync above.
    out.close();
    ::fsync(directory); // the new name itself; a folder opened for its path only cannot be synced
    return std::nullopt;
}

std::optional<FileCopyError> copyFileAtomically(const std::string& source, const std::string& destination,
                                                CopyMode mode, const std::optional<FileVersion>& expected,
                                                FollowLinks sourceLinks, OwnCopies* ownCopies)
{
    const auto [folder, name] = splitPath(destination);
    if (name.empty()) {
        return systemError(EISDIR);
    }
    return CopyDestination(folder, ownCopies).copyIn(source, name, mode, expected, sourceLinks);
}

int removeAbandonedCopies(const std::string& folder)
{
    return CopyDestination(folder).removeAbandonedCopies();
}

std::string copyFailureMessage(const std::string& fileName, const std::string& destinationName,
                               const FileCopyError& error)
{
    const auto limits = fileSystemLimits(error.fileSystem);
    return fileName + " could not be copied to \"" + destinationName + "\".\n\n"
        + copyProblemText(error.problem, limits, error.forbiddenCharacters) + ". " + copyProblemAdvice(error.problem)
        + "\n\n(" + error.description + ")";
}

bool itemExists(const std::string& path)
{
    struct stat item {};
    return ::lstat(path.c_str(), &item) == 0;
}

} // namespace cc::platform
