#include "Platform/Portable/AudioHeader.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using cc::platform::AudioHeaderState;
using cc::platform::audioHeaderState;
using Bytes = std::vector<std::uint8_t>;

// Written by sox and ffmpeg (AudioHeaders/make-headers.sh): each "-partial" file is what the
// encoder had written while it waited for more input, the other its finished file.
const std::filesystem::path headers = std::filesystem::path(CC_SOURCE_DIR) / "tests/Platform/Portable/AudioHeaders";

Bytes readFile(const std::string& name)
{
    const auto bytes = cc::testsupport::readFile(headers / name);
    return {bytes.begin(), bytes.end()};
}

const char* stateName(AudioHeaderState state)
{
    switch (state) {
    case AudioHeaderState::finished:
        return "finished";
    case AudioHeaderState::unfinished:
        return "unfinished";
    case AudioHeaderState::noClaim:
        return "noClaim";
    }
    return "?";
}

struct Encoded {
    std::string finished;
    std::string partial; // empty: the encoder leaves no partial header to see
    bool sizeOfWholeFile = true; // the header gives the size of all of it (FLAC's does not)
};

const std::vector<Encoded>& encodedFiles()
{
    static const std::vector<Encoded> files{
        {"sox.wav", "sox-partial.wav"},         {"sox.aiff", "sox-partial.aiff"},
        {"sox.aifc", "sox-partial.aifc"},       {"sox.flac", "sox-partial.flac", false},
        {"ffmpeg.wav", "ffmpeg-partial.wav"},   {"ffmpeg-rf64.wav", "ffmpeg-rf64-partial.wav"},
        {"ffmpeg.aiff", "ffmpeg-partial.aiff"}, {"ffmpeg.flac", "ffmpeg-partial.flac", false},
        {"ffmpeg.m4a", "ffmpeg-partial.m4a"},   {"ffmpeg.mov", "ffmpeg-partial.mov"},
        {"ffmpeg.mp4", "ffmpeg-partial.mp4"},   {"ffmpeg-faststart.m4a", ""},
    };
    return files;
}

} // namespace

TEST(AudioHeader, FilesOfSoxAndFfmpegAreFinishedAndWhatTheyWroteMidwayIsNot)
{
    for (const auto& file : encodedFiles()) {
        SCOPED_TRACE(file.finished);
        const auto finished = readFile(file.finished);
        ASSERT_GT(finished.size(), 100u);
        EXPECT_STREQ(stateName(audioHeaderState(finished)), "finished");
        EXPECT_STREQ(stateName(audioHeaderState((headers / file.finished).string())), "finished");
        if (!file.partial.empty()) {
            const auto partial = readFile(file.partial);
            ASSERT_FALSE(partial.empty());
            EXPECT_STREQ(stateName(audioHeaderState(partial)), "unfinished") << file.partial;
            EXPECT_STREQ(stateName(audioHeaderState((headers / file.partial).string())), "unfinished");
        }
    }
}

TEST(AudioHeader, FinishedFilesCutShortAreUnfinished)
{
    for (const auto& file : encodedFiles()) {
        const auto whole = readFile(file.finished);
        const bool isoMedia =
            file.finished.ends_with("4a") || file.finished.ends_with("mp4") || file.finished.ends_with("mov");
        // Past the fixed part of the header (before it, a file claims nothing).
        std::vector<std::size_t> cuts{isoMedia ? 9u : 12u, 20, 40};
        if (file.sizeOfWholeFile) {
            cuts.push_back(whole.size() / 2);
            cuts.push_back(whole.size() - 1);
        }
        for (const auto cut : cuts) {
            SCOPED_TRACE(file.finished + " cut to " + std::to_string(cut));
            const Bytes shortened(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_STREQ(stateName(audioHeaderState(shortened)), "unfinished");
        }
    }
}

TEST(AudioHeader, FilesWhoseHeaderTellsNothingPass)
{
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Bytes riffOfAnotherKind{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"MP3 from ffmpeg", readFile("ffmpeg.mp3")},         {"an empty file", {}},
        {"text", text("not audio at all, just some words")}, {"a RIFF that is not WAVE", riffOfAnotherKind},
        {"shorter than a WAV header", text("RIFF")},         {"shorter than an AIFF header", text("FORM\x01\x02")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(stateName(audioHeaderState(c.bytes)), "noClaim");
    }
}

namespace {

void put32le(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void putTag(Bytes& b, std::string_view tag)
{
    for (const char c : tag) {
        b.push_back(static_cast<std::uint8_t>(c));
    }
}

// A WAV of `chunks` small chunks before its data chunk of `dataBytes` bytes (RIFF size `riff`,
// or the right one).
Bytes wave(int chunks, std::uint32_t dataBytes, std::optional<std::uint32_t> riff = std::nullopt)
{
    Bytes b;
    putTag(b, "RIFF");
    put32le(b, 0);
    putTag(b, "WAVE");
    for (int i = 0; i < chunks; ++i) {
        putTag(b, "junk");
        put32le(b, 2);
        b.push_back(0);
        b.push_back(0);
    }
    putTag(b, "data");
    put32le(b, dataBytes);
    b.resize(b.size() + dataBytes, 0x55);
    const std::uint32_t size = riff.value_or(static_cast<std::uint32_t>(b.size() - 8));
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return b;
}

} // namespace

TEST(AudioHeader, SizesThatArePlaceholdersOrReachPastTheEndAreUnfinished)
{
    const struct {
        const char* what;
        Bytes bytes;
        AudioHeaderState expected;
    } cases[] = {
        {"well formed", wave(1, 64), AudioHeaderState::finished},
        {"more bytes than the RIFF size claims",
         [] {
             auto b = wave(1, 64);
             b.resize(b.size() + 10);
             return b;
         }(),
         AudioHeaderState::finished},
        {"data size still 0", wave(1, 0), AudioHeaderState::unfinished},
        {"RIFF size still 0", wave(1, 64, 0), AudioHeaderState::unfinished},
        {"RIFF size beyond the end", wave(1, 64, 4000), AudioHeaderState::unfinished},
        // Past the few KiB it reads, it says nothing rather than hold a file back.
        {"data chunk after 200 others", wave(200, 64), AudioHeaderState::noClaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(stateName(audioHeaderState(c.bytes)), stateName(c.expected));
    }
}

TEST(AudioHeader, ReadsOnlyAFewKibibytesOfAnyFile)
{
    // A 200 MiB MP4 whose index comes last: ftyp, then mdat over all of it, then moov.
    const auto m4a = readFile("ffmpeg.m4a");
    constexpr std::uint64_t bigData = std::uint64_t{200} << 20;
    std::size_t bytesAsked = 0;
    std::uint64_t furthest = 0;
    const auto overFile = [&](const Bytes& file, std::uint64_t gapAt, std::uint64_t gap) {
        return [&, gapAt, gap](std::uint64_t offset, std::span<std::uint8_t> into) -> std::ptrdiff_t {
            bytesAsked += into.size();
            furthest = std::max<std::uint64_t>(furthest, offset + into.size());
            for (std::size_t i = 0; i < into.size(); ++i) {
                const std::uint64_t at = offset + i;
                into[i] = at < gapAt ? file[at] : at < gapAt + gap ? 0 : file[at - gap];
            }
            return static_cast<std::ptrdiff_t>(into.size());
        };
    };
    // Where the mdat box of ffmpeg.m4a starts, and its size grown by the gap.
    std::size_t mdat = 0;
    while (mdat + 8 < m4a.size() && std::string(m4a.begin() + mdat + 4, m4a.begin() + mdat + 8) != "mdat") {
        mdat += (std::size_t{m4a[mdat]} << 24) | (std::size_t{m4a[mdat + 1]} << 16) | (std::size_t{m4a[mdat + 2]} << 8)
            | m4a[mdat + 3];
    }
    ASSERT_LT(mdat + 8, m4a.size());
    auto grown = m4a;
    const std::uint64_t mdatSize = ((std::uint64_t{m4a[mdat]} << 24) | (std::uint64_t{m4a[mdat + 1]} << 16)
                                    | (std::uint64_t{m4a[mdat + 2]} << 8) | m4a[mdat + 3])
        + bigData;
    for (int i = 0; i < 4; ++i) {
        grown[mdat + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mdatSize >> (24 - 8 * i));
    }
    EXPECT_EQ(audioHeaderState(overFile(grown, mdat + 16, bigData), m4a.size() + bigData), AudioHeaderState::finished);
    EXPECT_LE(bytesAsked, 4096u);
    EXPECT_GT(furthest, bigData) << "the index at the end was looked at";

    bytesAsked = 0;
    const auto wav = readFile("ffmpeg.wav");
    EXPECT_EQ(audioHeaderState(overFile(wav, wav.size(), 0), wav.size()), AudioHeaderState::finished);
    EXPECT_LE(bytesAsked, 4096u);
}

namespace {

// An unfinished header says which of its fields tells so; a finished one names none.
TEST(AudioHeaderVerdict, NamesTheFieldThatIsUnfinished)
{
    struct Case {
        std::string file;
        std::string field;
    };
    const std::vector<Case> cases{
        {"sox-partial.wav", "the RIFF size runs past the end of the file"},
        {"ffmpeg-partial.wav", "the RIFF size is a placeholder (0xFFFFFFFF)"},
        {"ffmpeg-rf64-partial.wav", "the RIFF size (ds64) is 0"},
        {"sox-partial.aiff", "the FORM size runs past the end of the file"},
        {"sox-partial.flac", "the STREAMINFO sample count is 0"},
        {"ffmpeg-partial.m4a", "there is no moov box (index) yet"},
    };
    for (const auto& c : cases) {
        const auto bytes = readFile(c.file);
        const auto verdict = cc::platform::audioHeaderVerdict(
            [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::ptrdiff_t {
                if (offset >= bytes.size()) {
                    return 0;
                }
                const auto n = std::min<std::uint64_t>(into.size(), bytes.size() - offset);
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
                return static_cast<std::ptrdiff_t>(n);
            },
            bytes.size());
        EXPECT_EQ(verdict.state, AudioHeaderState::unfinished) << c.file;
        EXPECT_EQ(verdict.field, c.field) << c.file;
    }
    const auto finished = cc::platform::audioHeaderVerdict((headers / "sox.wav").string());
    EXPECT_EQ(finished.state, AudioHeaderState::finished);
    EXPECT_TRUE(finished.field.empty());
}

} // namespace
