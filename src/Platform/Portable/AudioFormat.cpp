/*
 * Works out the length, sample rate, channel count and encoding of audio from its headers. The
 * path overload opens the file and hands the descriptor on; the descriptor and byte overloads each
 * wrap their source in a `ReadAt`, so that one box walk serves both. Content whose first box looks
 * like MP4 goes to `IsoMedia`, and whatever that declines is offered to libsndfile through
 * `SoundFile`. Both routes end in `believable`, which turns an absurd channel count or rate into
 * no format. Only the libsndfile route marks a format decodable and limits a claimed length by the
 * file's size.
 */
#include "Platform/Portable/AudioFormat.h"

#include "Platform/Portable/SoundFile.h"
#include "Platform/Portable/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cc::platform {

namespace {

// Reads `into.size()` bytes at `offset`; false when the file does not hold them all.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The caller must have four bytes at `b`. Each byte is widened before the shift, since one of 0x80
// or more moved up 24 bits would not fit a signed int.
std::uint32_t be32(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

std::uint64_t be64(const std::uint8_t* b)
{
    return std::uint64_t{be32(b)} << 32 | be32(b + 4);
}

// The two bytes are promoted to int for the shift, where at most 0xFFFF results, so the cast back
// loses nothing.
std::uint16_t be16(const std::uint8_t* b)
{
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// ISO base media (MP4, M4A, MOV): the audio track's length from its media header (`mdhd`) and
// its channels, sample size and codec from its first sample description (`stsd`). The boxes
// are walked by their headers, reading a few bytes of each, within a budget.
class IsoMedia {
public:
    // `size` is the outer limit of the walk. The step budget is not reset, so an object is good
    // for one call of `format`.
    IsoMedia(ReadAt read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

    // `moov` may come after a large `mdat`; `child` hops over that by its size without reading the
    // audio. Tracks are then tried in file order, and the first that yields a complete format
    // wins.
    std::optional<AudioFormat> format()
    {
        const auto moov = child(0, size_, "moov");
        if (!moov) {
            return std::nullopt;
        }
        // The first track whose handler says it is sound.
        std::uint64_t at = moov->begin;
        while (const auto trak = child(at, moov->end, "trak")) {
            // Moves past this track before it is judged; otherwise a video track that yields
            // nothing would be found again on the next round.
            at = trak->end;
            if (auto format = track(*trak)) {
                return format;
            }
        }
        return std::nullopt;
    }

private:
    // A half-open range of absolute file offsets. `child` makes these only within the range it was
    // given, so nested boxes stay inside their parents.
    struct Box {
        std::uint64_t begin; // its content, after the header
        std::uint64_t end;
    };

    // The next box of `type` among the boxes from `from` up to `end`.
    std::optional<Box> child(std::uint64_t from, std::uint64_t end, std::string_view type)
    {
        std::uint64_t at = from;
        // The budget is shared by all calls on this object. When it runs out, the box counts as
        // not found.
        while (at + 8 <= end && steps_++ < maxSteps) {
            std::array<std::uint8_t, 16> head{};
            if (!read_(at, std::span(head.data(), 8))) {
                return std::nullopt;
            }
            std::uint64_t size = be32(head.data());
            std::uint64_t header = 8;
            // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes
            // the header 16 bytes long.
            if (size == 1) {
                if (at + 16 > end || !read_(at + 8, std::span(head.data() + 8, 8))) {
                    return std::nullopt;
                }
                size = be64(head.data() + 8);
                header = 16;
            } else if (size == 0) {
                // A size of 0 means that the box runs to the end of what encloses it.
                size = end - at;
            }
            // A size below the header's would stop the walk from advancing, and one past `end`
            // would leave the parent. Comparing with `end - at` avoids an overflow of `at + size`
            // when a 64-bit size is huge.
            if (size < header || size > end - at) {
                return std::nullopt;
            }
            if (std::memcmp(head.data() + 4, type.data(), 4) == 0) {
                // For example, a header 00 00 00 20 "moov" at offset 100 gives a box whose content
                // runs from 108 to 132.
                return Box{at + header, at + size};
            }
            at += size;
        }
        return std::nullopt;
    }

    // The first `N` bytes of a box's content from `offset` on, or nothing when the box is too
    // short. The check is against the box, not the file, so a short box never yields its
    // neighbour's bytes.
    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> bytes(const Box& box, std::uint64_t offset = 0)
    {
        std::array<std::uint8_t, N> out{};
        if (box.end - box.begin < offset + N || !read_(box.begin + offset, out)) {
            return std::nullopt;
        }
        return out;
    }

    // Gives nothing for a track that is not sound or lacks a needed box, and the caller then goes
    // on to the next one.
    std::optional<AudioFormat> track(const Box& trak)
    {
        const auto mdia = child(trak.begin, trak.end, "mdia");
        const auto hdlr = mdia ? child(mdia->begin, mdia->end, "hdlr") : std::nullopt;
        const auto handler = hdlr ? bytes<12>(*hdlr) : std::nullopt;
        // The handler type sits after four bytes of version and flags and four more.
        if (!handler || std::memcmp(handler->data() + 8, "soun", 4) != 0) {
            return std::nullopt;
        }
        const auto mdhd = child(mdia->begin, mdia->end, "mdhd");
        const auto version = mdhd ? bytes<1>(*mdhd) : std::nullopt;
        if (!version) {
            return std::nullopt;
        }
        std::uint64_t timescale = 0;
        std::uint64_t duration = 0;
        // Version 1 stores creation time, modification time and duration as 64 bits, version 0 as
        // 32. The time scale therefore starts at 4 + 8 + 8 = 20 in the one and at 4 + 4 + 4 = 12
        // in the other.
        if ((*version)[0] == 1) {
            const auto fields = bytes<32>(*mdhd);
            if (!fields) {
                return std::nullopt;
            }
            timescale = be32(fields->data() + 20);
            duration = be64(fields->data() + 24);
        } else {
            const auto fields = bytes<20>(*mdhd);
            if (!fields) {
                return std::nullopt;
            }
            timescale = be32(fields->data() + 12);
            duration = be32(fields->data() + 16);
        }
        const auto minf = child(mdia->begin, mdia->end, "minf");
        const auto stbl = minf ? child(minf->begin, minf->end, "stbl") : std::nullopt;
        const auto stsd = stbl ? child(stbl->begin, stbl->end, "stsd") : std::nullopt;
        // Version and flags, the entry count, then the first entry: its size and type, six
        // reserved bytes and a reference index, eight more reserved (a version in MOV), then
        // the channel count, the sample size, four bytes and the rate in 16.16.
        const auto entry = stsd ? bytes<44>(*stsd) : std::nullopt;
        // A time scale of 0 would be a divisor below.
        if (!entry || timescale == 0) {
            return std::nullopt;
        }
        // A view into `entry`, not a copy, so it is valid only while `entry` is; the fallback at
        // the end copies it into the codec name.
        const std::string_view type(reinterpret_cast<const char*>(entry->data() + 12), 4);
        AudioFormat format;
        format.channels = be16(entry->data() + 8 + 24);
        const std::uint32_t sampleSize = be16(entry->data() + 8 + 26);
        const std::uint32_t rate = be32(entry->data() + 8 + 32) >> 16;
        // The media's time scale is its sample rate for audio; the entry's 16-bit rate cannot
        // say 96 kHz.
        format.sampleRate = static_cast<std::uint32_t>(std::min<std::uint64_t>(timescale, UINT32_MAX));
        if (rate != 0 && rate == timescale) {
            format.sampleRate = rate;
        }
        const double seconds = static_cast<double>(duration) / static_cast<double>(timescale);
        // Converts the duration from time scale units to samples, rounded to the nearest: 96000
        // units at a scale of 48000 are 2 seconds, so 96000 frames.
        format.frames = static_cast<std::uint64_t>(seconds * format.sampleRate + 0.5);
        if (type == "mp4a") {
            format.codec = "AAC";
            // The sample entry's count is 2 by convention; the decoder's own configuration
            // in the `esds` box says how many there are.
            const std::uint32_t entrySize = be32(entry->data() + 8);
            const std::uint16_t entryVersion = be16(entry->data() + 8 + 16);
            // Skips the version, flags and entry count of `stsd`. The end is clipped to `stsd`, so
            // an entry that claims too large a size cannot lead the search outside.
            const std::uint64_t entryBegin = stsd->begin + 8;
            const std::uint64_t entryEnd = std::min(stsd->end, entryBegin + entrySize);
            // The child boxes follow the 36 bytes of the basic entry; the MOV versions 1 and 2 put
            // 16 or 36 more bytes of fields before them.
            const std::uint64_t children = entryBegin + 36 + (entryVersion == 1 ? 16 : entryVersion == 2 ? 36 : 0);
            // Without a usable configuration the count from the sample entry stands.
            if (const auto channels = aacChannels(children, entryEnd)) {
                format.channels = *channels;
            }
        } else if (type == "alac") {
            format.codec = "ALAC";
            format.bitsPerSample = sampleSize;
        } else if (type == "Opus") {
            format.codec = "Opus";
        } else if (type == "fLaC") {
            // Lossless and shown by its bits alone, so the codec name stays empty as for PCM.
            format.bitsPerSample = sampleSize;
        } else if (type == "ac-3") {
            format.codec = "AC-3";
        } else if (type == "ec-3") {
            format.codec = "E-AC-3";
        } else if (type == "lpcm" || type == "twos" || type == "sowt" || type == "in24" || type == "in32") {
            // The types `in24` and `in32` name their own width; the others take it from the sample
            // size field.
            format.bitsPerSample = type == "in24" ? 24 : type == "in32" ? 32 : sampleSize;
        } else if (type == "fl32" || type == "fl64") {
            format.bitsPerSample = type == "fl32" ? 32 : 64;
            format.floatingPoint = true;
        } else {
            // An unknown type is still reported, under its four characters as they stand in the
            // file.
            format.codec = std::string(type);
        }
        return format;
    }

    // The channel configuration of AAC's AudioSpecificConfig, found in the `esds` box among
    // the boxes from `from` to `end` (in MOV, inside a `wave` box).
    std::optional<std::uint32_t> aacChannels(std::uint64_t from, std::uint64_t end)
    {
        auto esds = child(from, end, "esds");
        if (!esds) {
            const auto wave = child(from, end, "wave");
            esds = wave ? child(wave->begin, wave->end, "esds") : std::nullopt;
        }
        // 64 bytes are enough to look for the configuration near the start of the box; a longer
        // box is not read further.
        const auto content = esds ? bytes<64>(*esds) : std::nullopt;
        if (!content) {
            if (!esds) {
                return std::nullopt;
            }
            // A short box: read what it has.
            std::array<std::uint8_t, 64> shorter{};
            const auto length = static_cast<std::size_t>(esds->end - esds->begin);
            if (length > shorter.size() || !read_(esds->begin, std::span(shorter.data(), length))) {
                return std::nullopt;
            }
            return channelsInDescriptors(std::span(shorter.data(), length));
        }
        return channelsInDescriptors(*content);
    }

    // Walks ES_Descriptor → DecoderConfigDescriptor → DecoderSpecificInfo (after four bytes of
    // version and flags) and reads the AudioSpecificConfig's channel configuration.
    static std::optional<std::uint32_t> channelsInDescriptors(std::span<const std::uint8_t> box)
    {
        // Descriptors of tag 3 and 4 are entered, by stepping over their fixed fields only,
        // because the next one is nested inside them. Other tags are skipped whole by their
        // length.
        std::size_t at = 4;
        while (at < box.size()) {
            const std::uint8_t tag = box[at++];
            std::size_t length = 0;
            for (int i = 0; i < 4 && at < box.size(); ++i) {
                const std::uint8_t b = box[at++];
                // Lengths come seven bits to a byte, with the high bit set while more follow, in
                // at most four bytes: 80 80 80 22 and a lone 22 both mean 34.
                length = length << 7 | (b & 0x7f);
                if ((b & 0x80) == 0) {
                    break;
                }
            }
            if (tag == 0x03) {
                if (at + 3 > box.size()) {
                    return std::nullopt;
                }
                // After the two-byte stream id, the flags tell which optional fields follow: two
                // bytes for 0x80, a counted string for 0x40 and two bytes for 0x20. Missing one
                // would put the next tag in the wrong place.
                const std::uint8_t flags = box[at + 2];
                at += 3;
                if (flags & 0x80) {
                    at += 2;
                }
                if ((flags & 0x40) && at < box.size()) {
                    at += 1 + box[at];
                }
                if (flags & 0x20) {
                    at += 2;
                }
            } else if (tag == 0x04) {
                // The fixed fields of the decoder configuration: object type, stream type, buffer
                // size and two bit rates, 1 + 1 + 3 + 4 + 4 bytes.
                at += 13;
            } else if (tag == 0x05) {
                if (at + 2 > box.size() || length < 2) {
                    return std::nullopt;
                }
                // 5 bits of object type, 4 of frequency index, then 4 of channel configuration
                // (an object type of 31 or a frequency index of 15 move it; not used by renders).
                const std::uint32_t configuration = (box[at + 1] >> 3) & 0x0f;
                // For example, the bytes 11 90 give (0x90 >> 3) & 0x0f = 2, stereo. Values 1 to 6
                // are the channel count itself, but 7 stands for 8 channels. Any other value gives
                // no answer here.
                if (configuration >= 1 && configuration <= 6) {
                    return configuration;
                }
                if (configuration == 7) {
                    return 8u;
                }
                return std::nullopt;
            } else {
                at += length;
            }
        }
        return std::nullopt;
    }

    // Counts box headers over the whole walk, so a file made of countless tiny boxes costs a
    // bounded number of reads.
    static constexpr int maxSteps = 256;
    ReadAt read_;
    std::uint64_t size_;
    int steps_ = 0;
};

// Looks at the type of the first box, after its four size bytes. `ftyp` is not required, since MOV
// files may start with another box.
bool isIsoMedia(std::span<const std::uint8_t> head)
{
    static constexpr std::array<std::string_view, 6> types{"ftyp", "moov", "mdat", "free", "wide", "skip"};
    return head.size() >= 8 && std::any_of(types.begin(), types.end(), [&](std::string_view type) {
               return std::memcmp(head.data() + 4, type.data(), 4) == 0;
           });
}

// libsndfile's subtype as bits, float and a codec name.
void describeEncoding(int subtype, AudioFormat& format)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        format.bitsPerSample = 8;
        break;
    case SF_FORMAT_PCM_16:
        format.bitsPerSample = 16;
        break;
    case SF_FORMAT_PCM_24:
        format.bitsPerSample = 24;
        break;
    case SF_FORMAT_PCM_32:
        format.bitsPerSample = 32;
        break;
    case SF_FORMAT_FLOAT:
        format.bitsPerSample = 32;
        format.floatingPoint = true;
        break;
    case SF_FORMAT_DOUBLE:
        format.bitsPerSample = 64;
        format.floatingPoint = true;
        break;
    // The lossy encodings get a name and keep 0 bits, as they have no fixed sample size.
    case SF_FORMAT_VORBIS:
        format.codec = "Vorbis";
        break;
    case SF_FORMAT_OPUS:
        format.codec = "Opus";
        break;
    case SF_FORMAT_MPEG_LAYER_I:
        format.codec = "MP1";
        break;
    case SF_FORMAT_MPEG_LAYER_II:
        format.codec = "MP2";
        break;
    case SF_FORMAT_MPEG_LAYER_III:
        format.codec = "MP3";
        break;
    case SF_FORMAT_ALAC_16:
        format.bitsPerSample = 16;
        break;
    case SF_FORMAT_ALAC_20:
        format.bitsPerSample = 20;
        break;
    case SF_FORMAT_ALAC_24:
        format.bitsPerSample = 24;
        break;
    case SF_FORMAT_ALAC_32:
        format.bitsPerSample = 32;
        break;
    case SF_FORMAT_ULAW:
        format.codec = "\u00b5-law";
        break;
    case SF_FORMAT_ALAW:
        format.codec = "A-law";
        break;
    // A name is set even for an unlisted subtype, because an empty codec would pass for plain
    // samples in `plainFrameBytes`.
    default:
        format.codec = "compressed";
        break;
    }
}

// Only channels and rate are judged; a length of 0 frames passes.
bool believable(const AudioFormat& format)
{
    return format.channels >= 1 && format.channels <= maxChannels && format.sampleRate >= 1
        && format.sampleRate <= maxSampleRate;
}

// Bytes per frame of uncompressed audio in a container that stores it plainly.
std::uint64_t plainFrameBytes(const AudioFormat& format, int major)
{
    const bool plain = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64
        || major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF || major == SF_FORMAT_AU;
    // 0 tells the caller to leave the length alone: in a compressed container such as FLAC, the
    // file size does not limit the frames this way.
    if (!plain || !format.codec.empty() || format.bitsPerSample == 0) {
        return 0;
    }
    // Bits are rounded up to whole bytes, so 24-bit stereo takes 2 * 3 = 6 bytes per frame.
    return std::uint64_t{format.channels} * ((format.bitsPerSample + 7) / 8);
}

std::optional<AudioFormat> fromSoundFile(SoundFile* sound, std::uint64_t fileSize)
{
    if (!sound) {
        return std::nullopt;
    }
    const auto& info = sound->info();
    AudioFormat format;
    // Negative values become 0 before the cast, which would otherwise make them huge. A rate or
    // channel count of 0 is then refused by `believable`.
    format.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    format.sampleRate = info.sampleRate > 0 ? static_cast<std::uint32_t>(info.sampleRate) : 0;
    format.channels = info.channels > 0 ? static_cast<std::uint32_t>(info.channels) : 0;
    format.decodable = true;
    describeEncoding(info.format & SF_FORMAT_SUBMASK, format);
    if (!believable(format)) {
        return std::nullopt;
    }
    // A header that claims more samples than the file holds is cut to what is there.
    if (const auto frameBytes = plainFrameBytes(format, info.format & SF_FORMAT_TYPEMASK)) {
        // The size includes the header, so the limit lies slightly high: 6000044 bytes at 6 per
        // frame allow 1000007 frames, of which a 44-byte header accounts for 7.
        format.frames = std::min(format.frames, fileSize / frameBytes);
    }
    return format;
}

// Nothing here means only that this route has no answer; the callers then try libsndfile.
// `decodable` keeps its default of false.
std::optional<AudioFormat> withIsoMedia(const ReadAt& read, std::uint64_t size)
{
    std::array<std::uint8_t, 8> head{};
    if (size < head.size() || !read(0, head) || !isIsoMedia(head)) {
        return std::nullopt;
    }
    auto format = IsoMedia(read, size).format();
    if (!format || !believable(*format)) {
        return std::nullopt;
    }
    return format;
}

} // namespace

std::optional<AudioFormat> readAudioFormat(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const ReadAt read = [fd](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::size_t done = 0;
        while (done < into.size()) {
            // `pread` leaves the descriptor's own position alone. It may return fewer bytes than
            // asked, hence the loop; 0 means the file ended early, which counts as a failed read.
            const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    if (auto format = withIsoMedia(read, size)) {
        return format;
    }
    const auto sound = SoundFile::open(fd, size);
    return fromSoundFile(sound.get(), size);
}

std::optional<AudioFormat> readAudioFormat(std::span<const std::uint8_t> file)
{
    const ReadAt read = [file](std::uint64_t offset, std::span<std::uint8_t> into) {
        // The offset is checked first, so that the subtraction cannot wrap around.
        if (offset > file.size() || file.size() - offset < into.size()) {
            return false;
        }
        std::memcpy(into.data(), file.data() + offset, into.size());
        return true;
    };
    if (auto format = withIsoMedia(read, file.size())) {
        return format;
    }
    const auto sound = SoundFile::open(file);
    return fromSoundFile(sound.get(), file.size());
}

std::optional<AudioFormat> readAudioFormat(const std::string& path, FollowLinks links)
{
    // A pipe opened this way is then turned down by the regular-file check of the descriptor
    // overload.
    const UniqueFd fd(openFollowing(path, O_RDONLY | O_NONBLOCK, links));
    if (!fd) {
        return std::nullopt;
    }
    return readAudioFormat(fd.get());
}

} // namespace cc::platform
