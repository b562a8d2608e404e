#pragma once

#include "Platform/KeyboardShortcutSettings.h"

#include <string>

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
    std::string setUpSentence() const override { return sentence; }
    std::string commandToBind() const override { return command; }

    bool known = true;
    std::string sentence = "Bind a key to it here.";
    std::string command = "corvena-connect-service add-to";
    int requests = 0;
    int openings = 0;
};

} // namespace cc::doubles
