#pragma once

#include <string>

namespace cc::platform {

// The desktop's own settings for keyboard shortcuts, where the user binds a key to the
// file-manager actions.
class KeyboardShortcutSettings {
public:
    virtual ~KeyboardShortcutSettings() = default;
    // Opens them; false, having done nothing, when the running desktop has none known here.
    virtual bool open() = 0;
    // One sentence telling how the quick-copy hotkey is set up here (which key already works,
    // or what to bind); empty when the explanation around it says all.
    virtual std::string setUpSentence() const = 0;
    // The command a key or a controller button runs to hand over the selected files, for the
    // user to copy where the settings cannot be opened; empty when there is none.
    virtual std::string commandToBind() const = 0;
};

} // namespace cc::platform
