#include "Platform/Portable/AudioHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cc::platform {

namespace {

// Chunks, boxes or blocks looked at before giving up (a file with more says nothing): with a
// header of at most 32 bytes each, about 2 KiB.
constexpr int maxSteps = 64;
constexpr std::uint32_t placeholder32 = 0xFFFFFFFFu;

using State = AudioHeaderState;

// A state and, for an unfinished header, the field that says so.
struct Verdict {
    Verdict(State found, const char* because = "") : state(found), field(because) {}
    State state;
    const char* field;
};

// Why a size field does not (yet) describe the file.
const char* sizeProblem(std::uint64_t value, bool placeholder, bool fitsInFile, const char* zero,
                        const char* placeholderText, const char* pastEnd)
{
    return value == 0 ? zero : placeholder ? placeholderText : fitsInFile ? "" : pastEnd;
}

// Reads the small headers at given offsets of a file, within a budget of reads.
class Headers {
public:
    Headers(const HeaderRead& read, std::uint64_t fileSize) : read_(read), fileSize_(fileSize) {}

    std::uint64_t fileSize() const { return fileSize_; }
    bool exhausted() const { return steps_ >= maxSteps; }

    // The `length` bytes at `offset`, when the file holds them all.
    std::optional<std::span<const std::uint8_t>> at(std::uint64_t offset, std::size_t length)
    {
        if (length > buffer_.size() || offset > fileSize_ || fileSize_ - offset < length || exhausted()) {
            return std::nullopt;
        }
        ++steps_;
        const auto got = read_(offset, std::span(buffer_.data(), length));
        if (got < 0 || static_cast<std::size_t>(got) < length) {
            return std::nullopt;
        }
        return std::span<const std::uint8_t>(buffer_.data(), length);
    }

private:
    const HeaderRead& read_;
    std::uint64_t fileSize_;
    std::array<std::uint8_t, 64> buffer_{};
    int steps_ = 0;
};

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i)
{
    return std::uint32_t{b[i]} | std::uint32_t{b[i + 1]} << 8 | std::uint32_t{b[i + 2]} << 16
        | std::uint32_t{b[i + 3]} << 24;
}

std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t i)
{
    return std::uint64_t{le32(b, i)} | std::uint64_t{le32(b, i + 4)} << 32;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i)
{
    return std::uint32_t{b[i]} << 24 | std::uint32_t{b[i + 1]} << 16 | std::uint32_t{b[i + 2]} << 8
        | std::uint32_t{b[i + 3]};
}

std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t i)
{
    return std::uint64_t{be32(b, i)} << 32 | be32(b, i + 4);
}

bool is(std::span<const std::uint8_t> b, std::size_t i, std::string_view tag)
{
    return b.size() >= i + tag.size() && std::memcmp(b.data() + i, tag.data(), tag.size()) == 0;
}

// Whether `offset + length` lies within a file of `size` bytes, without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// RIFF/RF64/BW64 WAVE, little-endian: the outer size, then chunks up to `data`.
Verdict wave(Headers& file, std::span<const std::uint8_t> head)
{
    const bool wide = !is(head, 0, "RIFF");
    const std::uint32_t outer = le32(head, 4);
    std::uint64_t dataSize64 = 0;
    std::uint64_t offset = 12;
    if (wide) {
        // The real sizes are in the ds64 chunk that must come first.
        const auto ds64 = file.at(12, 8 + 16);
        if (!ds64) {
            return file.exhausted() ? Verdict(State::noClaim)
                                    : Verdict(State::unfinished, "the ds64 chunk is not all there");
        }
        if (!is(*ds64, 0, "ds64") || le32(*ds64, 4) < 16) {
            return State::noClaim;
        }
        const std::uint64_t riffSize = le64(*ds64, 8);
        dataSize64 = le64(*ds64, 16);
        if (riffSize == 0 || riffSize == ~std::uint64_t{0} || !fits(8, riffSize, file.fileSize())) {
            return {State::unfinished,
                    sizeProblem(riffSize, riffSize == ~std::uint64_t{0}, false, "the RIFF size (ds64) is 0",
                                "the RIFF size (ds64) is a placeholder",
                                "the RIFF size (ds64) runs past the end of the file")};
        }
    } else if (outer == 0 || outer == placeholder32 || !fits(8, outer, file.fileSize())) {
        return {State::unfinished,
                sizeProblem(outer, outer == placeholder32, false, "the RIFF size is 0",
                            "the RIFF size is a placeholder (0xFFFFFFFF)",
                            "the RIFF size runs past the end of the file")};
    }
    while (!file.exhausted()) {
        const auto chunk = file.at(offset, 8);
        if (!chunk) {
            return file.exhausted() ? Verdict(State::noClaim)
                                    : Verdict(State::unfinished, "there is no data chunk yet");
        }
        const std::uint32_t size = le32(*chunk, 4);
        if (is(*chunk, 0, "data")) {
            const std::uint64_t dataSize = wide && size == placeholder32 ? dataSize64 : size;
            if (dataSize == 0 || (!wide && size == placeholder32) || dataSize == ~std::uint64_t{0}) {
                return {State::unfinished,
                        dataSize == 0 ? "the data chunk size is 0" : "the data chunk size is a placeholder"};
            }
            return fits(offset + 8, dataSize, file.fileSize())
                ? Verdict(State::finished)
                : Verdict(State::unfinished, "the data chunk size runs past the end of the file");
        }
        offset += 8 + std::uint64_t{size} + (size & 1u);
    }
    return State::noClaim;
}

// FORM AIFF/AIFC, big-endian: the outer size, then chunks up to `SSND`.
Verdict aiff(Headers& file, std::span<const std::uint8_t> head)
{
    const std::uint32_t outer = be32(head, 4);
    if (outer == 0 || outer == placeholder32 || !fits(8, outer, file.fileSize())) {
        return {State::unfinished,
                sizeProblem(outer, outer == placeholder32, false, "the FORM size is 0",
                            "the FORM size is a placeholder (0xFFFFFFFF)",
                            "the FORM size runs past the end of the file")};
    }
    std::uint64_t offset = 12;
    while (!file.exhausted()) {
        const auto chunk = file.at(offset, 8);
        if (!chunk) {
            return file.exhausted() ? Verdict(State::noClaim)
                                    : Verdict(State::unfinished, "there is no SSND chunk yet");
        }
        const std::uint32_t size = be32(*chunk, 4);
        if (is(*chunk, 0, "SSND")) {
            // Its own offset and block size come first; a sound chunk of no frames holds only those.
            if (size <= 8 || size == placeholder32) {
                return {State::unfinished,
                        size == placeholder32 ? "the SSND chunk size is a placeholder"
                                              : "the SSND chunk holds no frames"};
            }
            return fits(offset + 8, size, file.fileSize())
                ? Verdict(State::finished)
                : Verdict(State::unfinished, "the SSND chunk size runs past the end of the file");
        }
        offset += 8 + std::uint64_t{size} + (size & 1u);
    }
    return State::noClaim;
}

bool isTopLevelBox(std::span<const std::uint8_t> b)
{
    static constexpr std::array<std::string_view, 9> types{"ftyp", "moov", "mdat", "free", "skip",
                                                           "wide", "pnot", "styp", "uuid"};
    return std::any_of(types.begin(), types.end(), [&](std::string_view type) { return is(b, 4, type); });
}

// ISO base media (MP4, M4A, MOV): finished when its boxes fill the file exactly and one of
// them is a whole `moov`.
Verdict isoMedia(Headers& file)
{
    std::uint64_t offset = 0;
    bool indexed = false;
    while (!file.exhausted()) {
        if (offset == file.fileSize()) {
            return indexed ? Verdict(State::finished) : Verdict(State::unfinished, "there is no moov box (index) yet");
        }
        const auto box = file.at(offset, 16);
        const auto small = box ? box : file.at(offset, 8);
        if (!small) {
            return file.exhausted() ? Verdict(State::noClaim)
                                    : Verdict(State::unfinished, "a box header is not all there");
        }
        indexed = indexed || is(*small, 4, "moov");
        const std::uint32_t size32 = be32(*small, 0);
        std::uint64_t size = size32;
        if (size32 == 0) {
            // Runs to the end of the file: nothing can come after it.
            return indexed ? Verdict(State::finished) : Verdict(State::unfinished, "there is no moov box (index) yet");
        }
        if (size32 == 1) {
            if (!box) {
                return {State::unfinished, "a box header is not all there"};
            }
            size = be64(*box, 8);
            if (size < 16) {
                return State::noClaim;
            }
        } else if (size32 < 8) {
            return State::noClaim;
        }
        if (!fits(offset, size, file.fileSize())) {
            return {State::unfinished, "a box size runs past the end of the file"};
        }
        offset += size;
    }
    return State::noClaim;
}

// FLAC: a whole STREAMINFO block first, with its count of samples (encoders write 0 there
// first and fill it in at the end), and every metadata block within the file.
Verdict flac(Headers& file)
{
    constexpr std::uint32_t streamInfoLength = 34;
    std::uint64_t offset = 4;
    for (bool first = true; !file.exhausted(); first = false) {
        const auto block = file.at(offset, first ? 4 + streamInfoLength : 4);
        if (!block) {
            return file.exhausted() ? Verdict(State::noClaim)
                                    : Verdict(State::unfinished, "a metadata block header is not all there");
        }
        const bool last = ((*block)[0] & 0x80u) != 0;
        const unsigned type = (*block)[0] & 0x7Fu;
        const std::uint32_t length = std::uint32_t{(*block)[1]} << 16 | std::uint32_t{(*block)[2]} << 8 | (*block)[3];
        if (first) {
            if (type != 0 || length != streamInfoLength) {
                return State::noClaim;
            }
            // 36 bits: the low half of byte 13 of the block and the four bytes after it.
            const std::uint64_t samples = std::uint64_t{(*block)[4 + 13] & 0x0Fu} << 32 | be32(*block, 4 + 14);
            if (samples == 0) {
                return {State::unfinished, "the STREAMINFO sample count is 0"};
            }
        }
        if (!fits(offset + 4, length, file.fileSize())) {
            return {State::unfinished, "a metadata block runs past the end of the file"};
        }
        offset += 4 + std::uint64_t{length};
        if (last) {
            return State::finished;
        }
    }
    return State::noClaim;
}

} // namespace

AudioHeaderState audioHeaderState(const HeaderRead& read, std::uint64_t fileSize)
{
    return audioHeaderVerdict(read, fileSize).state;
}

AudioHeaderVerdict audioHeaderVerdict(const HeaderRead& read, std::uint64_t fileSize)
{
    const auto verdict = [](const Verdict& found) { return AudioHeaderVerdict{found.state, found.field}; };
    if (fileSize == 0) {
        return {State::noClaim, {}};
    }
    std::array<std::uint8_t, 16> head{};
    const auto got = read(0, std::span(head.data(), std::min<std::uint64_t>(head.size(), fileSize)));
    if (got <= 0) {
        return {State::noClaim, {}};
    }
    const auto count = static_cast<std::size_t>(got);
    const std::span<const std::uint8_t> bytes(head.data(), count);
    Headers file(read, fileSize);
    if (count >= 12) {
        if ((is(bytes, 0, "RIFF") || is(bytes, 0, "RF64") || is(bytes, 0, "BW64")) && is(bytes, 8, "WAVE")) {
            return verdict(wave(file, bytes));
        }
        if (is(bytes, 0, "FORM") && (is(bytes, 8, "AIFF") || is(bytes, 8, "AIFC"))) {
            return verdict(aiff(file, bytes));
        }
    }
    if (count >= 8 && isTopLevelBox(bytes)) {
        return verdict(isoMedia(file));
    }
    if (count >= 4 && is(bytes, 0, "fLaC")) {
        return verdict(flac(file));
    }
    // Shorter than the fixed part of a header, a file claims nothing: a renderer writes that
    // part at once.
    return {State::noClaim, {}};
}

AudioHeaderState audioHeaderState(std::span<const std::uint8_t> file)
{
    const HeaderRead read = [file](std::uint64_t offset, std::span<std::uint8_t> into) -> std::ptrdiff_t {
        if (offset >= file.size()) {
            return 0;
        }
        const auto n = std::min<std::uint64_t>(into.size(), file.size() - offset);
        std::memcpy(into.data(), file.data() + offset, n);
        return static_cast<std::ptrdiff_t>(n);
    };
    return audioHeaderState(read, file.size());
}

AudioHeaderState audioHeaderState(int fd)
{
    return audioHeaderVerdict(fd).state;
}

AudioHeaderVerdict audioHeaderVerdict(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return {State::noClaim, {}};
    }
    // The first block in one read serves most formats whole; later boxes are read one by one.
    std::array<std::uint8_t, 4096> first{};
    const ssize_t firstBytes = ::pread(fd, first.data(), first.size(), 0);
    if (firstBytes <= 0) {
        return {State::noClaim, {}};
    }
    const HeaderRead read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::ptrdiff_t {
        if (offset + into.size() <= static_cast<std::uint64_t>(firstBytes)) {
            std::memcpy(into.data(), first.data() + offset, into.size());
            return static_cast<std::ptrdiff_t>(into.size());
        }
        ssize_t got = 0;
        do {
            got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        return got;
    };
    return audioHeaderVerdict(read, static_cast<std::uint64_t>(info.st_size));
}

AudioHeaderState audioHeaderState(const std::string& path)
{
    return audioHeaderVerdict(path).state;
}

AudioHeaderVerdict audioHeaderVerdict(const std::string& path)
{
    // Non-blocking, so that a pipe under an audio name cannot hang the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {State::noClaim, {}};
    }
    auto verdict = audioHeaderVerdict(fd);
    ::close(fd);
    return verdict;
}

bool stillBeingWritten(int fd)
{
    struct stat info {};
    timespec now{};
    if (::fstat(fd, &info) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    const double age = static_cast<double>(now.tv_sec - info.st_mtim.tv_sec)
        + static_cast<double>(now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
    // A modification time ahead of this clock (a share's server) counts as just now.
    return age < unfinishedFileHoldLimit && audioHeaderState(fd) == AudioHeaderState::unfinished;
}

} // namespace cc::platform
