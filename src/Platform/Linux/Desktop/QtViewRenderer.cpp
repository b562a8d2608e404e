#include "Platform/Linux/Desktop/QtViewRenderer.h"

#include "Platform/Linux/Desktop/KeyEquivalent.h"
#include "Platform/Linux/Desktop/SymbolImages.h"
#include "Platform/Linux/Desktop/ViewColors.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

namespace cc::platform::linux_backend {

namespace {

// Relative sizes of the fonts the tree names, against the desktop's default font.
qreal fontScale(Font font)
{
    switch (font) {
    case Font::caption:
        return 0.85;
    case Font::callout:
        return 0.95;
    case Font::headline:
    case Font::body:
        break;
    }
    return 1.0;
}

QFont fontFor(const ViewNode& node)
{
    QFont font = QApplication::font();
    qreal scale = fontScale(node.font);
    if (node.small && node.kind != ViewKind::text) {
        scale = std::min(scale, 0.9);
    }
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
    }
    QFont::Weight weight = QFont::Normal;
    switch (node.weight) {
    case Weight::medium:
        weight = QFont::Medium;
        break;
    case Weight::semibold:
        weight = QFont::DemiBold;
        break;
    case Weight::regular:
        break;
    }
    if (node.font == Font::headline) {
        weight = QFont::Bold;
    }
    font.setWeight(weight);
    return font;
}

QString displayedText(const ViewNode& node)
{
    QString text = QString::fromStdString(node.text);
    return node.uppercase ? text.toUpper() : text;
}

void setForeground(QWidget& widget, const ViewNode& node, const QPalette& palette)
{
    if (node.color == Color::primary) {
        return;
    }
    QPalette own = widget.palette();
    const QColor color = viewColor(node.color, palette);
    own.setColor(QPalette::WindowText, color);
    own.setColor(QPalette::ButtonText, color);
    own.setColor(QPalette::Text, color);
    widget.setPalette(own);
}

int defaultMargin(const QStyle& style)
{
    return style.pixelMetric(QStyle::PM_LayoutLeftMargin);
}

void applyMargins(QBoxLayout& layout, const ViewNode& node)
{
    const int padding = node.padding < 0 ? defaultMargin(*QApplication::style()) : qRound(node.padding);
    const int vertical = qRound(node.verticalPadding);
    layout.setContentsMargins(padding, padding + vertical, padding, padding + vertical);
}

// Children that keep their own width in a vertical stack (the rest span it).
bool keepsNaturalWidth(const ViewNode& node)
{
    return node.kind == ViewKind::button || node.kind == ViewKind::toggle || node.kind == ViewKind::symbol;
}

// Children of a horizontal stack that take the width its other children leave: texts, and
// stacks of them (a row's lines). Controls, symbols and rows of their own keep their width.
bool takesWidthLeft(const ViewNode& node)
{
    return node.kind == ViewKind::text || node.kind == ViewKind::vstack;
}

// A button that shows the keyboard focus even when drawn without a border (styles draw a
// flat button's focus not at all, or as faintly as its hover).
class FocusFramedButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPushButton::paintEvent(event);
        if (!isFlat() || !hasFocus()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ring = palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

class Renderer {
public:
    explicit Renderer(const QPalette& palette) : palette_(palette) {}

    std::unique_ptr<QWidget> render(const ViewNode& node)
    {
        switch (node.kind) {
        case ViewKind::vstack:
        case ViewKind::hstack:
            return stack(node);
        case ViewKind::text:
            return text(node);
        case ViewKind::symbol:
            return symbol(node);
        case ViewKind::button:
            return button(node);
        case ViewKind::toggle:
            return toggle(node);
        case ViewKind::divider:
            return divider();
        case ViewKind::spacer:
            break;
        }
        // A spacer outside a stack takes no room.
        return std::make_unique<QWidget>();
    }

private:
    std::unique_ptr<QWidget> stack(const ViewNode& node)
    {
        auto widget = std::make_unique<QWidget>();
        name(*widget, node);
        const bool vertical = node.kind == ViewKind::vstack;
        auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, widget.get());
        layout->setSpacing(qRound(node.spacing));
        applyMargins(*layout, node);
        bool hasSpacer = false;
        // Texts in a row take what the controls leave them (so they wrap or shorten only at
        // the width they really have); the flexible space then only pushes the controls right.
        const bool textFills = !vertical && std::any_of(node.children.begin(), node.children.end(), takesWidthLeft);
        for (const auto& child : node.children) {
            if (child.kind == ViewKind::spacer) {
                layout->addStretch(textFills ? 0 : 1);
                hasSpacer = true;
                continue;
            }
            auto childWidget = render(child);
            if (vertical) {
                layout->addWidget(childWidget.release(), 0, keepsNaturalWidth(child) ? Qt::AlignLeft : Qt::Alignment());
            } else if (textFills && takesWidthLeft(child)) {
                layout->addWidget(childWidget.release(), 1, Qt::AlignVCenter);
            } else {
                layout->addWidget(childWidget.release(), 0, Qt::AlignVCenter);
            }
        }
        if (vertical) {
            layout->addStretch(0);
        } else if (!hasSpacer && !textFills) {
            // Leading-aligned: what is left over goes to the end.
            layout->addStretch(1);
        }
        return widget;
    }

    std::unique_ptr<QWidget> text(const ViewNode& node)
    {
        std::unique_ptr<QLabel> label;
        if (node.truncation == Truncation::middle) {
            label = std::make_unique<MiddleElidedLabel>(displayedText(node));
        } else {
            label = std::make_unique<QLabel>(displayedText(node));
            label->setTextFormat(Qt::PlainText);
            // A title stays on one line; other texts wrap at the width they are given.
            label->setWordWrap(!node.uppercase);
            if (!node.uppercase) {
                label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                label->setMinimumWidth(1);
            }
            label->setAccessibleName(label->text());
        }
        if (node.selectable) {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            label->setFocusPolicy(Qt::StrongFocus);
            label->setAccessibleName(accessibleName(node));
            label->setAccessibleDescription(label->text());
        }
        label->setFont(fontFor(node));
        setForeground(*label, node, palette_);
        name(*label, node);
        return label;
    }

    std::unique_ptr<QWidget> symbol(const ViewNode& node)
    {
        auto label = std::make_unique<QLabel>();
        const QFontMetrics metrics(fontFor(node));
        const int size = std::max(14, metrics.height());
        const QPixmap pixmap = tintedSymbol(node.text, size, viewColor(node.color, palette_), qApp->devicePixelRatio());
        if (!pixmap.isNull()) {
            label->setPixmap(pixmap);
        }
        label->setFixedSize(size, size);
        name(*label, node);
        return label;
    }

    std::unique_ptr<QWidget> button(const ViewNode& node)
    {
        auto button = std::make_unique<FocusFramedButton>(displayedText(node));
        button->setFont(fontFor(node));
        button->setFlat(node.buttonStyle == ButtonStyle::borderless);
        // Return presses the button that has the focus, as Space does.
        button->setAutoDefault(true);
        button->setFocusPolicy(Qt::StrongFocus);
        setForeground(*button, node, palette_);
        if (!node.symbol.empty()) {
            const QFontMetrics metrics(button->font());
            const int size = std::max(14, metrics.height());
            const QColor color = viewColor(node.color, palette_);
            const QPixmap pixmap = tintedSymbol(node.symbol, size, color, qApp->devicePixelRatio());
            if (!pixmap.isNull()) {
                button->setIcon(QIcon(pixmap));
                button->setIconSize(QSize(size, size));
            } else if (node.text.empty()) {
                button->setText(QString::fromStdString(node.accessibilityLabel));
            }
        }
        const QKeySequence shortcut = keySequenceForKeyEquivalent(node.keyEquivalent);
        if (!shortcut.isEmpty()) {
            button->setShortcut(shortcut);
        }
        button->setAccessibleName(accessibleName(node));
        if (!node.accessibilityLabel.empty() && !node.text.empty()) {
            button->setToolTip(QString::fromStdString(node.accessibilityLabel));
        } else if (node.text.empty()) {
            button->setToolTip(button->accessibleName());
        }
        name(*button, node);
        if (node.action) {
            QObject::connect(button.get(), &QPushButton::clicked, button.get(), [action = node.action] { action(); });
        }
        return button;
    }

    std::unique_ptr<QWidget> toggle(const ViewNode& node)
    {
        auto box = std::make_unique<QCheckBox>(displayedText(node));
        box->setFont(fontFor(node));
        box->setChecked(node.isOn);
        box->setFocusPolicy(Qt::StrongFocus);
        box->setAccessibleName(accessibleName(node));
        name(*box, node);
        if (node.onToggle) {
            QObject::connect(box.get(), &QCheckBox::toggled, box.get(),
                             [onToggle = node.onToggle](bool on) { onToggle(on); });
        }
        return box;
    }

    static std::unique_ptr<QWidget> divider()
    {
        auto line = std::make_unique<QFrame>();
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }

    static QString accessibleName(const ViewNode& node)
    {
        return QString::fromStdString(node.accessibilityLabel.empty() ? node.text : node.accessibilityLabel);
    }

    static void name(QWidget& widget, const ViewNode& node)
    {
        if (!node.identifier.empty()) {
            widget.setObjectName(QString::fromStdString(node.identifier));
        }
    }

    const QPalette& palette_;
};

// A path or name may hold line breaks; a one-line label shows them as a mark instead.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QChar(0x2424));
    text.replace(QLatin1Char('\r'), QChar(0x2424));
    return text;
}

} // namespace

std::unique_ptr<QWidget> renderView(const ViewNode& root, const QPalette& palette)
{
    Renderer renderer(palette);
    return renderer.render(root);
}

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), fullText_(text)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAccessibleName(fullText_);
    setAccessibleDescription(fullText_);
    setToolTip(fullText_);
    // As wide as it is given: shortened in the middle at that width, never before.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    elide();
}

QSize MiddleElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(oneLine(fullText_)) + 2, metrics.height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("\u2026")) * 3, metrics.height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide()
{
    const QFontMetrics metrics(font());
    setText(metrics.elidedText(oneLine(fullText_), Qt::ElideMiddle, std::max(0, width() - 2)));
}

} // namespace cc::platform::linux_backend
