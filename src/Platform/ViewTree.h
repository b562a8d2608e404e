#pragma once

#include "Platform/Job.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cc::platform {

// A declarative description of window content: stacks, texts, symbols, buttons and a switch.
// A component builds the tree; the backend draws it and rebuilds it on every change notice.
enum class ViewKind { vstack, hstack, text, symbol, button, toggle, spacer, divider };
enum class Font { body, headline, caption, callout };
enum class Weight { regular, medium, semibold };
enum class Color { primary, secondary, tertiary, accent, green, yellow };
enum class ButtonStyle { borderless, bordered };
enum class Truncation { none, middle };

// Stacks: a vstack's children are leading-aligned, an hstack's centred vertically.
// Texts are UTF-8. Every control (button, toggle) carries an identifier that stays the same
// from one tree to the next.
struct ViewNode {
    ViewKind kind = ViewKind::vstack;
    std::string text; // text, button title, toggle label, or symbol name
    std::string identifier; // stable identity (a folder row's id, a section name)
    std::string symbol; // button: a symbol shown before its title, or alone when it has none
    std::string keyEquivalent; // button: a key that presses it, with the command modifier
    std::string accessibilityLabel; // control: the name a screen reader says, when not its text
    Font font = Font::body;
    Weight weight = Weight::regular;
    Color color = Color::primary;
    ButtonStyle buttonStyle = ButtonStyle::borderless;
    Truncation truncation = Truncation::none;
    bool uppercase = false;
    bool selectable = false; // text: the user can select and copy it
    bool small = false;
    bool isOn = false; // toggle position
    double spacing = 0; // between a stack's children
    double padding = 0; // on all four sides, -1 for the platform's default
    double verticalPadding = 0; // extra space above and below
    double fixedWidth = 0; // 0 when the content decides
    Job action; // button
    std::function<void(bool)> onToggle; // toggle
    std::vector<ViewNode> children;
};

// A titled window hosting a view tree.
class Window {
public:
    virtual ~Window() = default;
    // Redraws from a fresh tree.
    virtual void setContent(ViewNode root) = 0;
    virtual void center() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Hides it, as closing it would.
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
};

class WindowFactory {
public:
    virtual ~WindowFactory() = default;
    // Titled and closable, not resizable; closing only hides it.
    virtual std::unique_ptr<Window> makeWindow(const std::string& title) = 0;
};

} // namespace cc::platform
