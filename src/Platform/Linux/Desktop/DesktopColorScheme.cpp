#include "Platform/Linux/Desktop/DesktopColorScheme.h"

#include "Platform/Linux/Desktop/ViewColors.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStyle>

namespace cc::platform::linux_backend {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The portal's older versions answer Read with the value in a variant inside a variant.
QVariant unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

std::optional<ColorScheme> schemeOfValue(const QVariant& value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    return ok ? schemeFromPortalValue(number) : std::nullopt;
}

std::optional<ColorScheme> schemeOfThemeName(const QString& name)
{
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive)
            || name.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive)
            || name.endsWith(QLatin1String("-darker"), Qt::CaseInsensitive)
        ? ColorScheme::dark
        : ColorScheme::light;
}

QString gtkSettingsIni()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/gtk-3.0/settings.ini");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(64 * 1024));
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2d, 0x2d, 0x2d);
    const QColor base(0x1f, 0x1f, 0x1f);
    const QColor text(0xf0, 0xf0, 0xf0);
    const QColor disabled(0x9a, 0x9a, 0x9a); // 5.3:1 on the window
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x29, 0x29, 0x29));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Highlight, QColor(0x1f, 0x64, 0xc0)); // white on it: 6:1
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    palette.setColor(QPalette::LinkVisited, QColor(0xb4, 0x9c, 0xf0));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}

} // namespace

std::optional<ColorScheme> schemeFromPortalValue(uint value)
{
    switch (value) {
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return std::nullopt;
    }
}

std::optional<ColorScheme> schemeFromGtk(const QString& gtkThemeVariable, const QString& settingsIni)
{
    if (const auto fromVariable = schemeOfThemeName(gtkThemeVariable.trimmed())) {
        return fromVariable;
    }
    std::optional<ColorScheme> fromName;
    bool prefersDark = false;
    bool inSettings = false;
    for (const QString& raw : settingsIni.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSettings = line.compare(QLatin1String("[Settings]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inSettings || equals < 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("gtk-application-prefer-dark-theme")) {
            prefersDark = value == QLatin1String("true") || value == QLatin1String("1");
        } else if (key == QLatin1String("gtk-theme-name")) {
            fromName = schemeOfThemeName(value);
        }
    }
    return prefersDark ? std::optional<ColorScheme>(ColorScheme::dark) : fromName;
}

QPalette paletteOfScheme(ColorScheme scheme, const QPalette& current)
{
    if (isDark(current) == (scheme == ColorScheme::dark)) {
        return current;
    }
    return scheme == ColorScheme::dark ? darkPalette() : QApplication::style()->standardPalette();
}

// Receives the portal's SettingChanged signal (the bus hands signals to slots only).
class DesktopColorScheme::Listener final : public QObject {
    Q_OBJECT
public:
    explicit Listener(DesktopColorScheme& owner) : owner_(owner) {}

public slots:
    void settingChanged(const QDBusMessage& message) { owner_.settingChanged(message); }

private:
    DesktopColorScheme& owner_;
};

bool DesktopColorScheme::paletteIsTheDesktops()
{
    const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME").toLower();
    if (theme.startsWith(QLatin1String("qt6ct")) || theme.startsWith(QLatin1String("qt5ct"))
        || theme == QLatin1String("kde")) {
        return true;
    }
    if (!theme.isEmpty()) {
        return false;
    }
    for (const QString& desktop : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'))) {
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection connection)
    : connection_(std::move(connection))
    , listener_(std::make_unique<Listener>(*this))
    , original_(QApplication::palette())
{
    if (paletteIsTheDesktops()) {
        return;
    }
    // What GTK says holds until the portal answers, and where it never does.
    apply(schemeFromGtk(qEnvironmentVariable("GTK_THEME"), gtkSettingsIni()));
    if (!connection_.isConnected()) {
        return;
    }
    connection_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), listener_.get(),
                        SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(read), listener_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener_.get(),
                     [this](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                             if (const auto scheme = schemeOfValue(reply.arguments().front())) {
                                 apply(scheme);
                             }
                         }
                     });
}

DesktopColorScheme::~DesktopColorScheme() = default;

void DesktopColorScheme::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != appearance || arguments[1].toString() != colorSchemeKey) {
        return;
    }
    // "No preference": back to what GTK says, else to the palette the application started with.
    const auto scheme = schemeOfValue(arguments[2]);
    apply(scheme ? scheme : schemeFromGtk(qEnvironmentVariable("GTK_THEME"), gtkSettingsIni()));
}

void DesktopColorScheme::apply(std::optional<ColorScheme> scheme)
{
    const QPalette current = QApplication::palette();
    if (!scheme) {
        if (changed_ && current != original_) {
            QApplication::setPalette(original_);
        }
        changed_ = false;
        return;
    }
    // Where Qt follows the desktop by itself (Qt 6.8 reads the portal), its palette already is
    // of the scheme, and stays.
    if (isDark(current) == (*scheme == ColorScheme::dark)) {
        return;
    }
    QApplication::setPalette(paletteOfScheme(*scheme, original_));
    changed_ = true;
}

} // namespace cc::platform::linux_backend

#include "DesktopColorScheme.moc"
