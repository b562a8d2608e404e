#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct sf_private_tag;

namespace cc::platform {

// An audio file opened for reading through libsndfile (WAV, RF64, AIFF, FLAC, Ogg Vorbis and
// Opus, MP3, …), over an open descriptor or bytes in memory. libsndfile reads only through
// us, so a file it is given is never opened again by name. Not copyable; closes on destruction.
class SoundFile {
public:
    struct Info {
        std::int64_t frames = 0;
        int sampleRate = 0;
        int channels = 0;
        int format = 0; // libsndfile's SF_FORMAT_* major type ORed with its subtype
    };

    // Absent when libsndfile does not recognise the file. `fd` must stay open while the
    // SoundFile lives; it is read with pread only, its offset left alone.
    static std::unique_ptr<SoundFile> open(int fd, std::uint64_t fileSize);
    static std::unique_ptr<SoundFile> open(std::span<const std::uint8_t> bytes);

    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    const Info& info() const { return info_; }
    // Reads up to `frames` frames of interleaved samples scaled to [-1, 1] into `into`, which
    // holds at least frames × channels values; returns how many frames were read (0 at the end
    // or on an error).
    std::int64_t readFrames(float* into, std::int64_t frames);

    // What libsndfile reads through (defined beside the callbacks it is read with).
    struct Source;

private:
    struct Close {
        void operator()(sf_private_tag* file) const;
    };
    SoundFile() = default;
    static std::unique_ptr<SoundFile> openSource(std::unique_ptr<Source> source);

    // Declared in this order so that the file is closed before its source goes.
    std::unique_ptr<Source> source_;
    std::unique_ptr<sf_private_tag, Close> file_;
    Info info_;
};

} // namespace cc::platform
