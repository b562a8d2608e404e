#include "Platform/FileCopy.h"

#include "Platform/AudioHeader.h"
#include "Platform/Uuid.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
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

FileCopyError sourceChangedError()
{
    FileCopyError error = systemError(EAGAIN);
    error.sourceChanged = true;
    return error;
}

constexpr std::string_view temporaryPrefix = ".~";
constexpr std::string_view temporarySuffix = ".tmp";

// Closes the descriptor it owns.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports close's own error (delayed write errors show up here).
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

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

int openDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) {
        return fd;
    }
    // A folder that may be written but not listed.
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    return ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Creates the temporary file, locked for as long as it is open. A cleaner that removed the
// name between its creation and the lock leaves the file nameless: then another is made.
int createLockedTemporary(int directory, const std::string& name, std::string& temporaryName)
{
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        temporaryName = temporaryCopyName(name, attempt);
        Descriptor fd(::openat(directory, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               S_IRUSR | S_IWUSR));
        if (!fd.valid()) {
            if (errno != EEXIST) {
                return -errno;
            }
            continue;
        }
        // A file system without locks: copied all the same, and never taken for abandoned.
        const bool locked = ::flock(fd.get(), LOCK_EX) == 0;
        if (!locked || nameIsFile(directory, temporaryName, fd.get())) {
            const int result = fd.get();
            fd.release();
            return result;
        }
    }
    return -EEXIST;
}

bool hasTemporaryShape(std::string_view name)
{
    return name.size() > temporaryPrefix.size() + temporarySuffix.size() && name.starts_with(temporaryPrefix) &&
           name.ends_with(temporarySuffix);
}

} // namespace

std::string temporaryCopyName(const std::string& fileName, int attempt)
{
    std::string suffix(temporarySuffix);
    if (attempt > 0) {
        suffix = "." + Uuid::random().uuidString().substr(0, 8) + suffix;
    }
    const std::string prefix(temporaryPrefix);
    return prefix + truncatedUtf8(fileName, maxNameBytes - prefix.size() - suffix.size()) + suffix;
}

int removeAbandonedCopies(const std::string& folder)
{
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) {
        return 0;
    }
    std::vector<std::string> candidates;
    {
        DIR* listing = ::fdopendir(::dup(directory.get()));
        if (listing == nullptr) {
            return 0;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (hasTemporaryShape(entry->d_name) && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
                candidates.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
    }
    int removed = 0;
    for (const auto& name : candidates) {
        Descriptor fd(::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat file {};
        if (!fd.valid() || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) {
            continue;
        }
        // A running copy holds its lock until its file has its final name. Holding the lock
        // here, check that the name is still this file (not one renamed into place meanwhile).
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !nameIsFile(directory.get(), name, fd.get())) {
            continue;
        }
        if (::unlinkat(directory.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

std::optional<FileCopyError> copyFileAtomically(const std::string& source, const std::string& destination,
                                                CopyMode mode, const std::optional<FileVersion>& expected)
{
    const auto [folder, name] = splitPath(destination);
    if (name.empty()) {
        return systemError(EISDIR);
    }

    // Non-blocking so that a pipe in place of the source does not hang the open.
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid()) {
        return systemError(errno);
    }
    struct stat sourceStat {};
    if (::fstat(in.get(), &sourceStat) != 0) {
        return systemError(errno);
    }
    if (S_ISDIR(sourceStat.st_mode)) {
        return systemError(EISDIR);
    }
    if (!S_ISREG(sourceStat.st_mode)) {
        return systemError(EINVAL);
    }
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    const auto before = fileVersion(in.get());
    if (!before || (expected && *before != *expected)) {
        return sourceChangedError();
    }

    Descriptor directory(openDirectory(folder));
    if (!directory.valid()) {
        return systemError(errno);
    }

    std::string temporaryName;
    const int outFd = createLockedTemporary(directory.get(), name, temporaryName);
    if (outFd < 0) {
        return systemError(-outFd);
    }
    Descriptor out(outFd);
    TemporaryFile temporary(directory.get(), temporaryName);
    // The source's permission bits; a file system that has none keeps its own.
    ::fchmod(out.get(), sourceStat.st_mode & 0777);

    off_t copied = 0;
    if (const int error = copyData(in.get(), out.get(), copied)) {
        return systemError(error);
    }
    if (::fsync(out.get()) != 0) {
        return systemError(errno);
    }
    // Still the same file, unchanged, and all of it: otherwise the copy is of a moving file.
    const auto after = fileVersion(in.get());
    const auto named = fileVersion(source);
    if (!after || *after != *before || copied != before->size ||
        (named && (named->device != before->device || named->inode != before->inode))) {
        return sourceChangedError();
    }
    // An offered file whose header is still unfinished is copied once its writer completes it.
    if (expected && stillBeingWritten(in.get())) {
        return sourceChangedError();
    }

    if (mode == CopyMode::replaceExisting) {
        if (::renameat(directory.get(), temporary.name().c_str(), directory.get(), name.c_str()) != 0) {
            return systemError(errno);
        }
    } else if (const int error = renameWithoutReplacing(directory.get(), temporary.name(), name)) {
        return systemError(error);
    }
    temporary.keep();
    // Closed (and unlocked) only now that the file has its final name. Delayed write errors
    // were reported by fsync above.
    out.close();
    ::fsync(directory.get()); // the new name itself; a folder opened for its path only cannot be synced
    return std::nullopt;
}

bool itemExists(const std::string& path)
{
    struct stat item {};
    return ::lstat(path.c_str(), &item) == 0;
}

} // namespace cc::platform
