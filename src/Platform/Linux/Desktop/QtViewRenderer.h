#pragma once

#include "Platform/ViewTree.h"

#include <QLabel>
#include <QWidget>

#include <memory>

namespace cc::platform::linux_backend {

// Draws a view tree with Qt widgets: stacks as box layouts, texts as plain-text labels,
// symbols as tinted images, buttons as push buttons (flat when borderless) and the switch as
// a check box. Each control's object name is its node's identifier and its accessible name
// its label; controls are created, and so reached with Tab, in the tree's order. Colours come
// from the palette the widgets have when drawn.
std::unique_ptr<QWidget> renderView(const ViewNode& root, const QPalette& palette);

// A one-line label that shortens its text in the middle to the width it gets (the full text
// stays its accessible name and tool tip). Line breaks show as a visible mark.
class MiddleElidedLabel final : public QLabel {
public:
    explicit MiddleElidedLabel(const QString& text, QWidget* parent = nullptr);

    const QString& fullText() const { return fullText_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString fullText_;
};

} // namespace cc::platform::linux_backend
