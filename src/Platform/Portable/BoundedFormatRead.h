#pragma once

#include "Platform/Portable/AudioFormat.h"
#include "Platform/Portable/LinkFollowing.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cc::platform {

// The format of an audio file for a window that must be built now (the prompt's render line):
// each read runs on a thread of its own, and the caller waits for it at most a budget. A file
// on a share or FUSE mount that stopped answering then holds the caller up by the budget at
// most; while its read still hangs, a new one is not answered at once and no other thread is
// started for it. Used from one thread at a time.
class BoundedFormatRead {
public:
    using Read = std::function<std::optional<AudioFormat>(const std::string& path, FollowLinks links)>;
    // A format that came after the budget, on the thread that read it; never once this object
    // is gone (its destruction waits for a call under way).
    using Late = std::function<void(const std::optional<AudioFormat>& format)>;

    explicit BoundedFormatRead(Read read);
    ~BoundedFormatRead();
    BoundedFormatRead(const BoundedFormatRead&) = delete;
    BoundedFormatRead& operator=(const BoundedFormatRead&) = delete;

    struct Answer {
        bool answered = false; // within the budget; else `late` gets the format if it ever comes
        std::optional<AudioFormat> format; // when answered: absent for no format known here
    };
    Answer read(const std::string& path, FollowLinks links, std::chrono::milliseconds budget, Late late);

private:
    struct State;
    Read read_;
    std::shared_ptr<State> state_;
};

} // namespace cc::platform
