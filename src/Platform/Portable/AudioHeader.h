#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace cc::platform {

// What an audio file's own header says of whether its writer has finished it. Renderers
// write a header with placeholder sizes first and fill them in at the end; an MP4 gets its
// index (`moov`) last; so a file whose header is not yet right is still being written, even
// when no writer can be seen (one on another machine writing to a share).
enum class AudioHeaderState {
    finished, // the header is complete and every size it gives fits in the file
    unfinished, // placeholder sizes, sizes beyond the end of the file, or a missing index
    noClaim, // not a format whose header can tell (MP3, anything unknown, an empty file)
};

// Reads up to `into.size()` bytes at `offset`; returns how many were read (fewer at the end of
// the file) or -1 on an error.
using HeaderRead = std::function<std::ptrdiff_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Looks at the headers of a file of `fileSize` bytes, WAV (RIFF, RF64, BW64), AIFF/AIFC,
// MP4/M4A/MOV or FLAC, found by their content, reading at most a few KiB in total and never
// the audio itself.
AudioHeaderState audioHeaderState(const HeaderRead& read, std::uint64_t fileSize);
// The same for the bytes of a whole file.
AudioHeaderState audioHeaderState(std::span<const std::uint8_t> file);
// The same for an open file; noClaim when it cannot be read.
AudioHeaderState audioHeaderState(int fd);
// The same for the file at `path` (links followed); noClaim when it cannot be read.
AudioHeaderState audioHeaderState(const std::string& path);

// The state, and for an unfinished header the field that says so, in words ("the RIFF size
// is a placeholder (0xFFFFFFFF)", "there is no data chunk yet").
struct AudioHeaderVerdict {
    AudioHeaderState state = AudioHeaderState::noClaim;
    std::string field;
};
AudioHeaderVerdict audioHeaderVerdict(const HeaderRead& read, std::uint64_t fileSize);
AudioHeaderVerdict audioHeaderVerdict(int fd);
AudioHeaderVerdict audioHeaderVerdict(const std::string& path);

// Seconds after its last change that a file still taken for unfinished (held by a writer,
// or its header incomplete) is used anyway.
constexpr double unfinishedFileHoldLimit = 600.0;

// Whether a copy of the open file `fd` should wait for it: its header says it is unfinished
// and it changed less than `unfinishedFileHoldLimit` ago (by its modification time).
bool stillBeingWritten(int fd);

} // namespace cc::platform
