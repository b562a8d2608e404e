/*
 * Decodes audio by handing libsndfile a table of callbacks in place of a file name. Both `open`
 * overloads fill a `Source`, and `openSource` passes its address to libsndfile, so a later
 * `readFrames` comes back through the callbacks to `Source::read` and `Source::seek`. The `Source`
 * borrows its descriptor or bytes, which must therefore outlive the SoundFile.
 */
#include "Platform/Portable/SoundFile.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sndfile.h>
#include <unistd.h>

namespace cc::platform {

// What libsndfile reads through: a descriptor read with pread, or bytes in memory, with our
// own position in it.
struct SoundFile::Source {
    SF_VIRTUAL_IO io{};
    // Negative selects the bytes in memory.
    int fd = -1;
    std::span<const std::uint8_t> bytes;
    sf_count_t size = 0;
    sf_count_t position = 0;

    sf_count_t read(void* into, sf_count_t count)
    {
        if (count <= 0 || position >= size) {
            return 0;
        }
        // Keeps both branches inside the source: at position 90 of 100, a request for 64 bytes
        // becomes 10.
        count = std::min(count, size - position);
        if (fd < 0) {
            std::memcpy(into, bytes.data() + position, static_cast<std::size_t>(count));
            position += count;
            return count;
        }
        sf_count_t done = 0;
        // pread may give fewer bytes than asked, so it is repeated until the request is met. An
        // error or an early end stops the loop, and what was read so far still counts.
        while (done < count) {
            const ssize_t got = ::pread(fd, static_cast<char*>(into) + done, static_cast<std::size_t>(count - done),
                                        static_cast<off_t>(position + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += got;
        }
        position += done;
        return done;
    }

    sf_count_t seek(sf_count_t offset, int whence)
    {
        sf_count_t base = 0;
        switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = position;
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return -1;
        }
        // Refuses a target before the start (offset -5 from base 3) or one that would overflow,
        // leaving the position as it was. A target past the end is accepted; `read` then gives 0.
        if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) {
            return -1;
        }
        position = base + offset;
        return position;
    }
};

namespace {

SoundFile::Info infoOf(const SF_INFO& info)
{
    return {info.frames, info.samplerate, info.channels, info.format};
}

sf_count_t sourceLength(void* source)
{
    return static_cast<SoundFile::Source*>(source)->size;
}
sf_count_t sourceSeek(sf_count_t offset, int whence, void* source)
{
    return static_cast<SoundFile::Source*>(source)->seek(offset, whence);
}
sf_count_t sourceRead(void* into, sf_count_t count, void* source)
{
    return static_cast<SoundFile::Source*>(source)->read(into, count);
}
sf_count_t sourceWrite(const void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t sourceTell(void* source)
{
    return static_cast<SoundFile::Source*>(source)->position;
}

} // namespace

std::unique_ptr<SoundFile> SoundFile::open(int fd, std::uint64_t fileSize)
{
    auto source = std::make_unique<Source>();
    source->fd = fd;
    // sf_count_t is signed, so a size above INT64_MAX would turn negative without the cap.
    source->size = static_cast<sf_count_t>(std::min<std::uint64_t>(fileSize, INT64_MAX));
    return openSource(std::move(source));
}

std::unique_ptr<SoundFile> SoundFile::open(std::span<const std::uint8_t> bytes)
{
    auto source = std::make_unique<Source>();
    source->bytes = bytes;
    source->size = static_cast<sf_count_t>(bytes.size());
    return openSource(std::move(source));
}

std::unique_ptr<SoundFile> SoundFile::openSource(std::unique_ptr<Source> source)
{
    source->io = {sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&source->io, SFM_READ, &info, source.get());
    // On failure the `Source` is freed on return, but the caller's descriptor stays open.
    if (!file) {
        return nullptr;
    }
    std::unique_ptr<SoundFile> sound(new SoundFile());
    // Moving the pointer leaves the `Source` at the address libsndfile already holds.
    sound->source_ = std::move(source);
    sound->file_.reset(file);
    sound->info_ = infoOf(info);
    return sound;
}

SoundFile::~SoundFile() = default;

void SoundFile::Close::operator()(sf_private_tag* file) const
{
    sf_close(file);
}

std::int64_t SoundFile::readFrames(float* into, std::int64_t frames)
{
    const sf_count_t got = sf_readf_float(file_.get(), into, frames);
    // A negative count is reported as 0, so callers can't tell it from the end.
    return got > 0 ? got : 0;
}

} // namespace cc::platform
