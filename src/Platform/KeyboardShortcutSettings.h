#pragma once

namespace cc::platform {

// The desktop's own settings for keyboard shortcuts, where the user binds a key to the
// file-manager actions.
class KeyboardShortcutSettings {
public:
    virtual ~KeyboardShortcutSettings() = default;
    // Opens them; false, having done nothing, when the running desktop has none known here.
    virtual bool open() = 0;
};

} // namespace cc::platform
