#pragma once

#include "Platform/KeyboardShortcutSettings.h"

namespace cc::doubles {

// Counts the requests to open the desktop's shortcut settings; `known` says whether the
// desktop has any (when it has none, a request does nothing and is not counted as opened).
class RecordingKeyboardShortcutSettings final : public platform::KeyboardShortcutSettings {
public:
    bool open() override
    {
        ++requests;
        if (known) {
            ++openings;
        }
        return known;
    }

    bool known = true;
    int requests = 0;
    int openings = 0;
};

} // namespace cc::doubles
