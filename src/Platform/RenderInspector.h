#pragma once

#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/AudioLevel.h"

#include <functional>
#include <optional>
#include <string>

namespace cc::platform {

// Tells what an audio file holds: its format from its headers, and its level from all its
// samples.
class RenderInspector {
public:
    virtual ~RenderInspector() = default;
    // Reads a few KiB of headers; any thread.
    virtual std::optional<AudioFormat> format(const std::string& path, FollowLinks links) = 0;
    // Reads the whole file, asking `keepGoing` between blocks; blocks the calling thread, so
    // never the main thread.
    virtual AudioLevelResult level(const std::string& path, FollowLinks links,
                                   const std::function<bool()>& keepGoing) = 0;
};

// The files themselves, through libsndfile and libebur128.
class FileRenderInspector final : public RenderInspector {
public:
    std::optional<AudioFormat> format(const std::string& path, FollowLinks links) override
    {
        return readAudioFormat(path, links);
    }
    AudioLevelResult level(const std::string& path, FollowLinks links, const std::function<bool()>& keepGoing) override
    {
        return measureAudioLevel(path, links, keepGoing);
    }
};

} // namespace cc::platform
