// The tray icon and its menu in a virtual X display, in the two kinds of tray Linux desktops
// have: an XEmbed tray (trayer), clicked with the mouse, and a StatusNotifierItem host, played
// here by a watcher on a private session bus that reads the exported item and menu. The item
// runs in a child process of its own, so that Qt picks its tray backend at start as the app's
// does.
#include "Platform/Linux/Desktop/KeyEquivalent.h"
#include "Platform/Linux/Desktop/QtStatusBar.h"

#include "Support/ChildMain.h"
#include "Support/ChildTestProcess.h"
#include "Support/QtEventLoop.h"
#include "e2e/HeadlessDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using cc::platform::ColoredRun;
using cc::platform::TitleColor;
using cc::platform::linux_backend::keySequenceForKeyEquivalent;
using cc::platform::linux_backend::QtStatusBar;
using cc::platform::linux_backend::QtStatusItem;
using cc::testsupport::ChildTestProcess;
using cc::testsupport::waitUntil;
using namespace std::chrono_literals;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The child: a status item with the app's rows, reporting what happens on standard output.
int trayItemMain(int& argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(QStringLiteral("Corvena Connect")); // as the app names itself
    QtStatusBar bar;
    say("platform " + QGuiApplication::platformName().toStdString());
    say("secondary " + cc::platform::linux_backend::titleColor(TitleColor::secondaryLabel).name().toStdString() + ".");
    say(std::string("available ") + (bar.isAvailable() ? "1" : "0"));
    auto item = bar.makeStatusItem();
    auto& qtItem = static_cast<QtStatusItem&>(*item);
    say(std::string("symbol ") + (item->setSymbolImage("waveform.circle", "Corvena Connect") ? "1" : "0"));

    auto& menu = item->menu();
    auto& session = menu.addItem("No session detected", "", {});
    session.setEnabled(false);
    auto& lastAdded = menu.addItem("", "", {});
    lastAdded.setEnabled(false);
    lastAdded.setHidden(true);
    menu.addSeparator();
    menu.addItem("Preferences\u2026", ",", [] { say("triggered preferences"); });
    menu.addItem("Check for Updates\u2026", "", [] { say("triggered updates"); });
    menu.addSeparator();
    menu.addItem("Quit Corvena Connect", "q", [] { say("triggered quit"); });
    menu.setWillOpenHandler([&session, &lastAdded] {
        session.setAttributedTitle(
            {{"\u25CB ", TitleColor::secondaryLabel}, {"No session detected", TitleColor::menu}});
        lastAdded.setTitle("Added to Beats: take_2.wav");
        lastAdded.setHidden(false);
        say("will-open");
    });

    // Reports the icon's place once the tray has embedded it, and each time the menu shows.
    QTimer poll;
    bool placed = false;
    bool menuShown = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QRect geometry = qtItem.trayIcon() != nullptr ? qtItem.trayIcon()->geometry() : QRect();
        if (!placed && geometry.isValid() && geometry.width() > 0) {
            placed = true;
            say("geometry " + std::to_string(geometry.x()) + " " + std::to_string(geometry.y()) + " "
                + std::to_string(geometry.width()) + " " + std::to_string(geometry.height()));
        }
        const bool shown = qtItem.qmenu().isVisible();
        if (shown && !menuShown) {
            // And whether its rows show their keys, as Quit's tells.
            const auto actions = qtItem.qmenu().actions();
            const auto quit = std::find_if(actions.begin(), actions.end(),
                                           [](const QAction* row) { return !row->shortcut().isEmpty(); });
            say(std::string("menu-visible keys ")
                + (quit != actions.end() && (*quit)->isShortcutVisibleInContextMenu() ? "shown" : "hidden"));
        }
        if (!shown && menuShown) {
            say("menu-hidden");
        }
        menuShown = shown;
    });
    poll.start(50);
    return QApplication::exec();
}

const bool registered = cc::testsupport::registerChildMain("tray-item", trayItemMain);

// The child's environment: the desktop's, on the X display or, given a Wayland socket, on
// Wayland alone.
std::map<std::string, std::string> childEnvironment(const cc::e2e::HeadlessDesktop& desktop,
                                                    const std::string& waylandDisplay = {})
{
    std::map<std::string, std::string> environment;
    const auto system = desktop.environment();
    for (const auto& name : system.keys()) {
        environment[name.toStdString()] = system.value(name).toStdString();
    }
    environment["XDG_CURRENT_DESKTOP"] = "";
    if (waylandDisplay.empty()) {
        environment["QT_QPA_PLATFORM"] = "xcb";
    } else {
        environment["QT_QPA_PLATFORM"] = "wayland";
        environment["WAYLAND_DISPLAY"] = waylandDisplay;
        environment["DISPLAY"] = "";
    }
    return environment;
}

// A Wayland compositor (weston, on its X11 backend so that it has a seat) on the desktop's
// virtual display; its socket lives in the desktop's runtime folder.
class NestedWeston {
public:
    explicit NestedWeston(const cc::e2e::HeadlessDesktop& desktop)
    {
        auto environment = desktop.environment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(desktop.runtimeDir().string()));
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("weston",
                       {"--backend=x11-backend.so", "--use-pixman", "--socket=" + QString::fromStdString(socket),
                        "--width=1024", "--height=700", "--idle-time=0"});
        const auto path = desktop.runtimeDir() / socket;
        ready_ = waitUntil([&] { return std::filesystem::exists(path); }, 20s);
    }
    ~NestedWeston() { cc::e2e::stopProcess(process_, 3s); }

    bool ready() const { return ready_; }
    const std::string socket = "wayland-tray-test";

private:
    QProcess process_;
    bool ready_ = false;
};

// Waits, with events running (this process may be serving the child over D-Bus), until the
// child has printed `text` after the first `from` characters of its output.
bool printed(ChildTestProcess& child, const std::string& text, std::chrono::milliseconds timeout = 15s,
             std::size_t from = 0)
{
    return waitUntil([&] { return child.standardOutput().find(text, from) != std::string::npos; }, timeout);
}

TEST(QtStatusBarKeyEquivalentTest, keyEquivalentsCarryTheControlModifier)
{
    const std::vector<std::pair<std::string, QString>> cases = {
        {"q", "Ctrl+Q"}, {",", "Ctrl+,"}, {"Q", "Ctrl+Q"}, {"", ""}, {"qq", ""},
    };
    for (const auto& [equivalent, shown] : cases) {
        EXPECT_EQ(keySequenceForKeyEquivalent(equivalent).toString(QKeySequence::PortableText), shown) << equivalent;
    }
}

// The colour of the symbol's drawn (opaque) pixels.
QColor inkOf(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                return pixel;
            }
        }
    }
    return {};
}

TEST(QtStatusBarColourTest, theTraySymbolStandsOutFromThePanelItSitsOn)
{
    using cc::platform::linux_backend::contrastRatio;
    using cc::platform::linux_backend::relativeLuminance;
    using cc::platform::linux_backend::trayForegroundColor;
    using cc::platform::linux_backend::trayIconColor;
    const QColor paletteText(Qt::white); // a dark Qt palette
    struct Case {
        const char* name;
        std::optional<QColor> trayForeground;
        QColor panel;
    };
    const std::vector<Case> cases = {
        {"Xfce's dark panel", std::nullopt, QColor(0x2b, 0x2b, 0x2b)},
        {"a light panel under a dark palette", std::nullopt, QColor(0xf0, 0xf0, 0xf0)},
        {"a mid-grey panel", std::nullopt, QColor(0x80, 0x80, 0x80)},
        {"a saturated blue panel", std::nullopt, QColor(0x20, 0x4a, 0x87)},
        {"a panel that names its colour", QColor(0x10, 0x10, 0x10), QColor(0xe0, 0xe0, 0xe0)},
    };
    for (const auto& c : cases) {
        const QColor color = trayIconColor(c.trayForeground, relativeLuminance(c.panel), paletteText);
        EXPECT_GE(contrastRatio(color, c.panel), 3.0) << c.name << ": " << color.name().toStdString();
        if (c.trayForeground) {
            EXPECT_EQ(color, *c.trayForeground) << c.name;
        }
    }
    EXPECT_EQ(trayIconColor(std::nullopt, std::nullopt, paletteText), paletteText) << "nothing known of the panel";

    // _NET_SYSTEM_TRAY_COLORS: twelve 16-bit values, foreground first; anything else is ignored.
    std::vector<std::uint32_t> colors(12, 0);
    colors[0] = 0xffff;
    colors[1] = 0x8000;
    EXPECT_EQ(trayForegroundColor(colors, 32), QColor::fromRgba64(0xffff, 0x8000, 0));
    EXPECT_EQ(trayForegroundColor(colors, 16), std::nullopt);
    EXPECT_EQ(trayForegroundColor(std::vector<std::uint32_t>(11, 0), 32), std::nullopt);
    EXPECT_EQ(trayForegroundColor(std::vector<std::uint32_t>(13, 0), 32), std::nullopt);
    colors[2] = 0x10000;
    EXPECT_EQ(trayForegroundColor(colors, 32), std::nullopt) << "a value past 16 bits";
}

TEST(QtStatusBarMenuPlaceTest, theMenuOpensWhereTheHostSaysOnlyWhenThatIsAtThePointer)
{
    using cc::platform::linux_backend::trayMenuPosition;
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QPoint pointer(1890, 12); // on an icon at the top right of the first screen
    struct Case {
        const char* name;
        QPoint given;
        std::optional<QPoint> pointer;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"the click's point, beside the pointer", QPoint(1880, 24), pointer, QPoint(1880, 24)},
        {"relative to the panel (MATE)", QPoint(0, 25), pointer, pointer},
        {"the origin", QPoint(0, 0), QPoint(30, 20), QPoint(30, 20)},
        {"off every screen", QPoint(-500, 5000), pointer, pointer},
        {"between the screens' edges, far away", QPoint(2500, 1050), pointer, pointer},
        {"on the second screen, at the pointer", QPoint(2000, 1000), QPoint(2010, 1010), QPoint(2000, 1000)},
        {"no pointer known (Wayland): as given", QPoint(0, 25), std::nullopt, QPoint(0, 25)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trayMenuPosition(c.given, c.pointer, screens), c.expected) << c.name;
    }
}

// Which desktops' StatusNotifierItem hosts get the icon by name (and draw it in the panel's
// colours) and which get only our pixels.
TEST(QtStatusBarColourTest, theIconIsNamedOnlyToHostsThatRecolourSymbolicIcons)
{
    using cc::platform::linux_backend::hostRecoloursSymbolicNames;
    const std::pair<const char*, bool> cases[] = {
        {"KDE", true},          {"GNOME", true}, {"ubuntu:GNOME", true}, {"XFCE", true},
        {nullptr, true},        {"", true},      {"X-Cinnamon", false},  {"MATE", false},
        {"LXQt", false},        {"lxqt", false}, {"Budgie:MATE", false}, {"X-Cinnamon:", false},
        {"MATE-derived", true}, {"sway", false}, // waybar draws the name in GTK's grey, whatever its bar's colours
    };
    for (const auto& [desktop, named] : cases) {
        EXPECT_EQ(hostRecoloursSymbolicNames(desktop), named) << (desktop != nullptr ? desktop : "(unset)");
    }
}

// A panel the window manager draws itself (Cinnamon's, GNOME Shell's) has no window: it is the
// strip of the screen the work area leaves out.
TEST(QtStatusBarColourTest, aPanelWithoutAWindowIsWhereTheWorkAreaEnds)
{
    using cc::platform::linux_backend::panelStrip;
    const QRect screen(0, 0, 1280, 800);
    const struct {
        const char* name;
        QRect workArea;
        std::optional<QRect> strip;
    } cases[] = {
        {"Cinnamon's panel along the bottom", QRect(0, 0, 1280, 760), QRect(0, 760, 1280, 40)},
        {"GNOME's top bar", QRect(0, 32, 1280, 768), QRect(0, 0, 1280, 32)},
        {"a panel down the left", QRect(48, 0, 1232, 800), QRect(0, 0, 48, 800)},
        {"a panel down the right", QRect(0, 0, 1240, 800), QRect(1240, 0, 40, 800)},
        {"a top bar and a wider bottom panel", QRect(0, 24, 1280, 736), QRect(0, 760, 1280, 40)},
        {"no panel", QRect(0, 0, 1280, 800), std::nullopt},
        {"a work area past the screen", QRect(0, 0, 1920, 1080), std::nullopt},
        {"no work area", QRect(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panelStrip(screen, c.workArea), c.strip) << c.name;
    }
}

TEST(QtStatusBarColourTest, theIconIsDrawnInItsColour)
{
    using cc::platform::linux_backend::trayIcon;
    EXPECT_EQ(inkOf(trayIcon("waveform.circle", Qt::white)), QColor(Qt::white));
    EXPECT_EQ(inkOf(trayIcon("waveform.circle", QColor(0x1e, 0x1e, 0x1e))), QColor(0x1e, 0x1e, 0x1e));
    EXPECT_TRUE(trayIcon("no.such.symbol", Qt::black).isNull());

    // The median of a panel with a few bright icons on it is the panel's.
    QImage panel(120, 24, QImage::Format_RGB32);
    panel.fill(QColor(0x2b, 0x2b, 0x2b));
    for (int x = 10; x < 30; ++x) {
        for (int y = 2; y < 22; ++y) {
            panel.setPixelColor(x, y, Qt::white);
        }
    }
    const auto luminance = cc::platform::linux_backend::medianLuminance(panel);
    ASSERT_TRUE(luminance.has_value());
    EXPECT_NEAR(*luminance, cc::platform::linux_backend::relativeLuminance(QColor(0x2b, 0x2b, 0x2b)), 1e-9);
    EXPECT_FALSE(cc::platform::linux_backend::medianLuminance(QImage()).has_value());
}

// The symbol for a panel nobody can see (under Wayland): near white over a near-black contour,
// it stands out 3:1 or more from a light panel and a dark one, at the panels' size and when a
// host scales the largest picture down to it (waybar); without the contour, from the dark only.
TEST(QtStatusBarColourTest, anOutlinedSymbolStandsOutFromLightAndDarkPanels)
{
    using cc::platform::linux_backend::contrastRatio;
    using cc::platform::linux_backend::trayIcon;
    const auto strongest = [](const QIcon& icon, int drawnAt, const QColor& panel) {
        QImage shown(22, 22, QImage::Format_RGB32);
        shown.fill(panel);
        {
            QPainter painter(&shown);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(shown.rect(), icon.pixmap(QSize(drawnAt, drawnAt), 1.0));
        }
        double best = 1.0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                best = std::max(best, contrastRatio(shown.pixelColor(x, y), panel));
            }
        }
        return best;
    };
    const QColor ink(0xf2, 0xf2, 0xf2);
    const QColor contour(0x1e, 0x1e, 0x1e);
    const QIcon outlined = trayIcon("waveform.circle", ink, contour);
    const QIcon plain = trayIcon("waveform.circle", ink);
    for (const QColor panel : {QColor(0xf0, 0xf0, 0xf0), QColor(Qt::white), QColor(0x2b, 0x2b, 0x2b),
                               QColor(0x3c, 0x3c, 0x3c), QColor(Qt::black)}) {
        for (const int drawnAt : {22, 48}) {
            SCOPED_TRACE(panel.name().toStdString() + ", drawn at " + std::to_string(drawnAt));
            EXPECT_GE(strongest(outlined, drawnAt, panel), 3.0);
        }
    }
    EXPECT_LT(strongest(plain, 22, QColor(0xf0, 0xf0, 0xf0)), 3.0);
    EXPECT_EQ(inkOf(plain), ink);
    const QImage pixels = outlined.pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int inInk = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            inInk += pixels.pixel(x, y) == ink.rgba() ? 1 : 0;
        }
    }
    EXPECT_GT(inInk, 20) << "the symbol itself keeps its colour";
}

TEST(QtStatusBarIntegrationTest, anXEmbedTrayShowsTheIconAndAPlainClickOpensTheMenu)
{
    ASSERT_TRUE(registered);
    cc::e2e::HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    ASSERT_TRUE(desktop.startTray()) << "trayer did not start";

    ChildTestProcess child("tray-item", childEnvironment(desktop));
    ASSERT_TRUE(printed(child, "available 1")) << child.standardOutput() << child.standardError();
    ASSERT_TRUE(printed(child, "symbol 1"));
    ASSERT_TRUE(printed(child, "geometry ", 20s)) << "the tray never embedded the icon\n" << child.standardError();

    // The line "geometry X Y W H": click the middle of the icon.
    const std::string out = child.standardOutput();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("geometry "), "geometry %d %d %d %d", &x, &y, &w, &h), 4);
    const QString cx = QString::number(x + w / 2);
    const QString cy = QString::number(y + h / 2);

    for (const char* mouseButton : {"1", "3"}) {
        const std::size_t opened = child.standardOutput().size();
        EXPECT_EQ(desktop.run("xdotool", {"mousemove", cx, cy, "click", mouseButton}).first, 0);
        // The rows show their keys: no other menu is drawn for this icon.
        ASSERT_TRUE(printed(child, "menu-visible keys shown", 15s, opened))
            << "mouse button " << mouseButton << " did not open the menu\n"
            << child.standardOutput();
        EXPECT_NE(child.standardOutput().find("will-open", opened), std::string::npos)
            << "the rows are refreshed first";
        desktop.run("xdotool", {"key", "Escape"});
        ASSERT_TRUE(printed(child, "menu-hidden", 10s, opened));
    }
}

// The parts of org.kde.StatusNotifierWatcher a tray item talks to: it says a host is there
// and records the items that register.
class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
public:
    QStringList items;

    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("Introspect")) {
            connection.send(message.createReply(QStringLiteral("<node>") + introspect({}) + QStringLiteral("</node>")));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QVariantMap all = properties();
            if (message.member() == QLatin1String("GetAll")) {
                connection.send(message.createReply(QVariant::fromValue(all)));
            } else {
                const QString name = message.arguments().value(1).toString();
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(name)))));
            }
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            const QString service = message.arguments().value(0).toString();
            items << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
        }
        connection.send(message.createReply());
        return true;
    }

private:
    QVariantMap properties() const
    {
        return {{QStringLiteral("RegisteredStatusNotifierItems"), items},
                {QStringLiteral("IsStatusNotifierHostRegistered"), true},
                {QStringLiteral("ProtocolVersion"), 0}};
    }
};

// One node of a com.canonical.dbusmenu layout.
struct ExportedRow {
    int id = 0;
    QVariantMap properties;
    std::vector<ExportedRow> children;
};

ExportedRow readLayout(const QDBusArgument& argument)
{
    ExportedRow row;
    argument.beginStructure();
    argument >> row.id >> row.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        row.children.push_back(readLayout(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return row;
}

// The colour of the most opaque pixel of `image`, as #rrggbb.
std::string strongestInk(const QImage& image)
{
    QColor strongest(Qt::transparent);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (argb.pixelColor(x, y).alpha() > strongest.alpha()) {
                strongest = argb.pixelColor(x, y);
            }
        }
    }
    return strongest.name().toStdString();
}

// The pictures of an IconPixmap property: a(iiay), ARGB32 in network byte order.
std::vector<QImage> iconPictures(const QDBusArgument& argument)
{
    std::vector<QImage> pictures;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width <= 0 || height <= 0 || bytes.size() != width * height * 4) {
            ADD_FAILURE() << "a picture of " << width << "x" << height << " in " << bytes.size() << " bytes";
            continue;
        }
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + (y * width + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        pictures.push_back(image);
    }
    argument.endArray();
    return pictures;
}

class StatusNotifierHost {
public:
    explicit StatusNotifierHost(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("tray-test-host")))
    {
        connection_.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &watcher_);
        registered_ = connection_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~StatusNotifierHost()
    {
        connection_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-test-host"));
    }

    bool registered() const { return registered_; }
    const QStringList& items() const { return watcher_.items; }

    // Calls a method and waits for its answer while events run (the caller may call back).
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = connection_.asyncCall(message);
        waitUntil([&] { return pending.isFinished(); }, 10s);
        return pending.reply();
    }

    QVariant property(const QString& service, const QString& name)
    {
        const auto reply =
            call(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
        return reply.arguments().isEmpty() ? QVariant()
                                           : qvariant_cast<QDBusVariant>(reply.arguments().front()).variant();
    }

    // The exported rows below the menu's root.
    std::vector<ExportedRow> menuRows(const QString& service, const QString& menuPath)
    {
        const auto reply = call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) {
            ADD_FAILURE() << "GetLayout failed: " << reply.errorMessage().toStdString();
            return {};
        }
        return readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1))).children;
    }

private:
    QDBusConnection connection_;
    FakeStatusNotifierWatcher watcher_;
    bool registered_ = false;
};

// On X11 and on Wayland alike, where StatusNotifierItem is the only kind of tray.
class QtStatusBarStatusNotifierTest : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Platforms, QtStatusBarStatusNotifierTest, ::testing::Values("xcb", "wayland"));

TEST_P(QtStatusBarStatusNotifierTest, aStatusNotifierHostSeesTheItemAndItsMenuWithTheRows)
{
    ASSERT_TRUE(registered);
    cc::e2e::HeadlessDesktop desktop(/*withTray=*/false);
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    StatusNotifierHost host(desktop.busAddress());
    ASSERT_TRUE(host.registered());
    std::optional<NestedWeston> weston;
    if (std::string(GetParam()) == "wayland") {
        weston.emplace(desktop);
        ASSERT_TRUE(weston->ready()) << "weston did not start";
    }

    ChildTestProcess child("tray-item", childEnvironment(desktop, weston ? weston->socket : std::string()));
    ASSERT_TRUE(printed(child, "available 1")) << child.standardOutput() << child.standardError();
    EXPECT_NE(child.standardOutput().find(std::string("platform ") + GetParam() + "\n"), std::string::npos)
        << child.standardOutput();
    ASSERT_TRUE(waitUntil([&] { return !host.items().isEmpty(); }, 15s)) << "the item never registered";
    const QString service = host.items().front();

    EXPECT_EQ(host.property(service, QStringLiteral("Status")).toString(), "Active");
    EXPECT_EQ(host.property(service, QStringLiteral("Title")).toString(), "Corvena Connect")
        << "the name screen readers read";
    EXPECT_TRUE(host.property(service, QStringLiteral("ItemIsMenu")).toBool())
        << "both clicks open the menu the host draws";
    // No theme here has the app's symbolic icon: the pixels, drawn to stand out. The icons
    // beside the executable are offered to the host as a theme path, as the app's build tree has.
    EXPECT_TRUE(host.property(service, QStringLiteral("IconName")).toString().isEmpty());
    EXPECT_EQ(host.property(service, QStringLiteral("IconThemePath")).toString().toStdString(),
              std::filesystem::canonical(std::filesystem::path(CC_TEST_BINARY_DIR) / "share/icons").string());
    const auto pixmaps = host.property(service, QStringLiteral("IconPixmap"));
    ASSERT_TRUE(pixmaps.canConvert<QDBusArgument>());
    const auto pictures = iconPictures(qvariant_cast<QDBusArgument>(pixmaps));
    ASSERT_FALSE(pictures.empty());
    EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [](const QImage& image) { return image.width() == 22; }));
    const auto menuPath = qvariant_cast<QDBusObjectPath>(host.property(service, QStringLiteral("Menu"))).path();
    ASSERT_FALSE(menuPath.isEmpty());

    auto rows = host.menuRows(service, menuPath);
    std::vector<QString> labels;
    for (const auto& row : rows) {
        labels.push_back(row.properties.value(QStringLiteral("type")).toString() == "separator"
                             ? QStringLiteral("---")
                             : row.properties.value(QStringLiteral("label")).toString());
    }
    const std::vector<QString> expected = {
        "No session detected", "", "---", "Preferences\u2026", "Check for Updates\u2026", "---",
        "Quit Corvena Connect"};
    EXPECT_EQ(labels, expected);
    ASSERT_EQ(rows.size(), expected.size());
    EXPECT_EQ(rows[1].properties.value(QStringLiteral("visible"), true).toBool(), false)
        << "the last-added row is hidden";
    for (const auto& row : rows) {
        // A menu the panel draws holds the panel's keyboard: no key hints that would not work.
        EXPECT_FALSE(row.properties.contains(QStringLiteral("shortcut"))) << row.id;
    }

    // The host announces the opening: the rows are refreshed, the session's dot its icon in
    // colour, the row drawn as a row, not greyed out.
    const auto aboutToShow =
        host.call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"), {0});
    ASSERT_TRUE(printed(child, "will-open")) << child.standardOutput();
    EXPECT_TRUE(aboutToShow.arguments().value(0).toBool()) << "the host is told to fetch the rows again";
    rows = host.menuRows(service, menuPath);
    ASSERT_EQ(rows.size(), expected.size());
    const auto& session = rows[0].properties;
    EXPECT_EQ(session.value(QStringLiteral("label")).toString(), "No session detected") << "the dot is not in the text";
    EXPECT_EQ(session.value(QStringLiteral("accessible-desc")).toString(), "\u25CB No session detected");
    EXPECT_TRUE(session.value(QStringLiteral("enabled"), true).toBool()) << "drawn greyed out";
    const QImage dot = QImage::fromData(session.value(QStringLiteral("icon-data")).toByteArray(), "PNG");
    ASSERT_FALSE(dot.isNull()) << "no dot";
    EXPECT_NE(child.standardOutput().find("secondary " + strongestInk(dot) + "."), std::string::npos)
        << "the dot is not in the secondary colour: " << strongestInk(dot) << "\n"
        << child.standardOutput();
    // A file name's underscores are its own, not the host's mnemonic marks.
    EXPECT_EQ(rows[1].properties.value(QStringLiteral("label")).toString(), "Added to Beats: take__2.wav");
    EXPECT_EQ(rows[1].properties.value(QStringLiteral("visible"), true).toBool(), true);
    EXPECT_EQ(rows[1].properties.value(QStringLiteral("enabled"), true).toBool(), false)
        << "a plain row that only shows something looks like one";

    // Choosing the session row does nothing; a row chosen in the host's menu runs its action.
    const auto outputBefore = child.standardOutput().size();
    host.call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
              {rows[0].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
    host.call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
              {rows[3].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
    EXPECT_TRUE(printed(child, "triggered preferences", 15s, outputBefore)) << child.standardOutput();
    EXPECT_EQ(child.standardOutput().find("triggered", outputBefore),
              child.standardOutput().find("triggered preferences", outputBefore))
        << "the session row ran something";
    const auto unknown = host.call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                                   {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage) << "a row that does not exist";

    // A host that clicks the item all the same (Activate) gets the menu drawn here, looking like
    // the host's own: without the rows' keys.
    host.call(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
              QStringLiteral("Activate"), {10, 10});
    EXPECT_TRUE(printed(child, "menu-visible keys hidden")) << child.standardOutput();
}

} // namespace

namespace {

// A screen scaled by a fraction (MATE's settings daemon sets the font resolution from the
// screen, 100 dpi here, and Qt scales by it) or twice: the host still gets each picture at its
// size in pixels, not one it cannot use or none at all (it then draws "image-missing"), and as
// sharp as on an unscaled screen, not drawn at the screen's scale and scaled back.
TEST(QtStatusBarScaledIconTest, theHostGetsThePicturesOfAnUnscaledScreenOnAScaledOne)
{
    std::vector<QImage> unscaled;
    for (const char* scale : {"1", "1.04", "1.25", "2"}) {
        SCOPED_TRACE(std::string("scale ") + scale);
        cc::e2e::HeadlessDesktop desktop(false);
        ASSERT_TRUE(desktop.isReady()) << desktop.error();
        StatusNotifierHost host(desktop.busAddress());
        ASSERT_TRUE(host.registered());
        auto environment = childEnvironment(desktop);
        environment["QT_SCALE_FACTOR"] = scale;
        ChildTestProcess child("tray-item", environment);
        ASSERT_TRUE(printed(child, "available 1")) << child.standardOutput() << child.standardError();
        ASSERT_TRUE(waitUntil([&] { return !host.items().isEmpty(); }, 15s)) << "the item never registered";
        const auto pixmaps = host.property(host.items().front(), QStringLiteral("IconPixmap"));
        ASSERT_TRUE(pixmaps.canConvert<QDBusArgument>());
        const auto pictures = iconPictures(qvariant_cast<QDBusArgument>(pixmaps));
        std::vector<int> sizes;
        for (const QImage& picture : pictures) {
            EXPECT_EQ(picture.width(), picture.height());
            sizes.push_back(picture.width());
        }
        EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
        if (unscaled.empty()) {
            unscaled = pictures;
        } else {
            EXPECT_TRUE(pictures == unscaled) << "other pixels than on an unscaled screen";
        }
    }
}

} // namespace
