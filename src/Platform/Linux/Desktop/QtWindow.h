#pragma once

#include "Platform/ViewTree.h"

#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <string>

namespace cc::platform::linux_backend {

// A window hosting a view tree. Titled and closable, not resizable: as wide as the tree's
// fixed width, as high as its content up to the screen's height, then scrolling. Closing it
// (the title-bar button, Escape) only hides it; a native window that the window system
// destroyed is made again when the window is next shown. The content is drawn again on every
// `setContent` and when the desktop's palette changes; the focused control and the scroll
// position stay.
class QtWindow final : public Window {
public:
    explicit QtWindow(const std::string& title);
    ~QtWindow() override;

    void setContent(ViewNode root) override;
    void center() override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    bool isVisible() const override;

    QWidget& widget();
    // The drawn content (inside the scroll area); null before the first `setContent`.
    QWidget* contentWidget() const;
    QScrollArea& scrollArea() { return *scrollArea_; }

private:
    class Frame;
    class DestroyWatch;

    void redraw();
    void fitToContent();

    std::unique_ptr<Frame> frame_;
    std::unique_ptr<DestroyWatch> destroyWatch_;
    QScrollArea* scrollArea_ = nullptr; // owned by the frame
    ViewNode content_;
    bool hasContent_ = false;
};

class QtWindowFactory final : public WindowFactory {
public:
    std::unique_ptr<Window> makeWindow(const std::string& title) override;
};

} // namespace cc::platform::linux_backend
