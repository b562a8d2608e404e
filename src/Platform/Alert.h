#pragma once

#include "Platform/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cc::platform {

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

// A pop-up list as the alert's accessory view: one item per entry, in order; the first is
// selected unless the user changes it.
struct PopUpAccessory {
    std::vector<std::string> items;
    int width = 280;
    int height = 26;
};

// An editable single-line text field as the alert's accessory view, with keyboard focus
// when `initialFirstResponder` is set, and its whole text selected when `selectsText` is
// (typing then replaces it).
struct TextFieldAccessory {
    std::string stringValue;
    int width = 280;
    int height = 24;
    bool initialFirstResponder = false;
    bool selectsText = false;
};

using AlertAccessory = std::variant<std::monostate, PopUpAccessory, TextFieldAccessory>;

// Lets whoever shows an alert change its informative text and its note while it is open (a
// count that grows, a measurement that finished). The presenter listens while the alert runs; main thread only.
class AlertTextUpdates {
public:
    using Listener = std::function<void(const std::string& informativeText)>;
    void setInformativeText(const std::string& text)
    {
        if (listener_) {
            listener_(text);
        }
    }
    // The same for the note under it.
    void setNote(const std::string& note)
    {
        if (noteListener_) {
            noteListener_(note);
        }
    }
    // The presenter's side: `listener` hears each new text until it is replaced (empty: none).
    void listen(Listener listener) { listener_ = std::move(listener); }
    void listenForNote(Listener listener) { noteListener_ = std::move(listener); }

private:
    Listener listener_;
    Listener noteListener_;
};

// What a modal alert shows. Buttons appear in the order given; the first is the default
// (Return) and a button titled "Cancel" answers Escape. With no button, one "OK" is shown.
struct AlertContent {
    std::string messageText;
    std::string informativeText;
    // A caution under the informative text, in the secondary colour; none when empty.
    std::string note;
    std::optional<AlertStyle> style;
    std::optional<Image> icon;
    std::vector<std::string> buttons;
    AlertAccessory accessory;
    // Where the informative text may change while the alert is open; none when absent.
    std::shared_ptr<AlertTextUpdates> updates;
};

inline constexpr long alertFirstButtonReturn = 1000;

// How the alert was answered: 1000 + the position of the button pressed, the index of the
// pop-up's selected item (-1 when none) and the text field's text.
struct AlertResponse {
    long response = alertFirstButtonReturn;
    int indexOfSelectedItem = -1;
    std::string stringValue;
};

// Runs alerts modally on the main thread. Main-queue work keeps running while one is open.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual AlertResponse runModal(const AlertContent& alert) = 0;
};

} // namespace cc::platform
