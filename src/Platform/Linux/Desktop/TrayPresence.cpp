#include "Platform/Linux/Desktop/TrayPresence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

std::uint32_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : 0;
}

// Larger areas than a panel's are not read (a tray window the size of the screen, say).
constexpr int largestSample = 4096 * 256;

} // namespace

std::optional<QColor> trayForegroundColor(const std::vector<std::uint32_t>& values, int format)
{
    if (format != 32 || values.size() != 12) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (values[i] > 0xffff) {
            return std::nullopt;
        }
    }
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

std::optional<double> medianLuminance(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<double> luminances;
    luminances.reserve(static_cast<std::size_t>(pixels.width()) * static_cast<std::size_t>(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (qAlpha(line[x]) >= 128) {
                luminances.push_back(relativeLuminance(QColor::fromRgb(line[x])));
            }
        }
    }
    if (luminances.empty()) {
        return std::nullopt;
    }
    const auto middle = luminances.begin() + static_cast<std::ptrdiff_t>(luminances.size() / 2);
    std::nth_element(luminances.begin(), middle, luminances.end());
    return *middle;
}

QColor trayIconColor(const std::optional<QColor>& trayForeground, const std::optional<double>& panelLuminance,
                     const QColor& fallback)
{
    if (trayForeground && trayForeground->isValid()) {
        return *trayForeground;
    }
    if (!panelLuminance) {
        return fallback;
    }
    // Near white and near black, as panels draw their own symbols.
    const QColor light(0xf2, 0xf2, 0xf2);
    const QColor dark(0x1e, 0x1e, 0x1e);
    return contrastRatio(relativeLuminance(light), *panelLuminance)
            >= contrastRatio(relativeLuminance(dark), *panelLuminance)
        ? light
        : dark;
}

std::optional<QRect> panelStrip(const QRect& screen, const QRect& workArea)
{
    if (!screen.isValid() || !workArea.isValid() || !screen.contains(workArea)) {
        return std::nullopt;
    }
    const QRect strips[] = {
        QRect(QPoint(screen.left(), screen.top()), QPoint(screen.right(), workArea.top() - 1)),
        QRect(QPoint(screen.left(), workArea.bottom() + 1), QPoint(screen.right(), screen.bottom())),
        QRect(QPoint(screen.left(), screen.top()), QPoint(workArea.left() - 1, screen.bottom())),
        QRect(QPoint(workArea.right() + 1, screen.top()), QPoint(screen.right(), screen.bottom())),
    };
    std::optional<QRect> widest;
    for (const QRect& strip : strips) {
        if (strip.isValid()
            && (!widest
                || static_cast<long long>(strip.width()) * strip.height()
                    > static_cast<long long>(widest->width()) * widest->height())) {
            widest = strip;
        }
    }
    return widest;
}

bool hostRecoloursSymbolicNames(const char* currentDesktop)
{
    if (currentDesktop == nullptr) {
        return true;
    }
    for (const QString& desktop : QString::fromUtf8(currentDesktop).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        for (const char* drawsAsGiven : {"X-Cinnamon", "Cinnamon", "MATE", "LXQt", "sway"}) {
            if (desktop.compare(QLatin1String(drawsAsGiven), Qt::CaseInsensitive) == 0) {
                return false;
            }
        }
    }
    return true;
}

// Receives the watcher's signals (the bus hands them to slots only).
class TrayPresence::BusContext final : public QObject {
    Q_OBJECT
public:
    explicit BusContext(TrayPresence& owner) : owner_(owner) {}

public slots:
    void hostsChanged() { owner_.askStatusNotifierHost({}); }

private:
    TrayPresence& owner_;
};

TrayPresence::TrayPresence() : busContext_(std::make_unique<BusContext>(*this))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcher_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(watcherService), bus,
                                                         QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, busContext_.get(),
                         [this](const QString&, const QString&, const QString& newOwner) {
                             if (newOwner.isEmpty()) {
                                 if (statusNotifierHost_) {
                                     statusNotifierHost_ = false;
                                     changed();
                                 }
                                 return;
                             }
                             askStatusNotifierHost({});
                         });
        // A host that registers (or goes) with the watcher staying.
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
            bus.connect(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                        QString::fromLatin1(watcherService), QString::fromLatin1(signal), busContext_.get(),
                        SLOT(hostsChanged()));
        }
        // Asked, not waited for: until the answer comes (a second at most) a host may be there.
        askStatusNotifierHost({});
    } else {
        statusNotifierHostKnown_ = true;
    }
    connectX11();
}

TrayPresence::~TrayPresence()
{
    notifier_.reset();
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

void TrayPresence::checkStatusNotifierHost(std::function<void()> then)
{
    askStatusNotifierHost(std::move(then));
}

void TrayPresence::askStatusNotifierHost(std::function<void()> then)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that does not answer within a second is taken for none.
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, answerTimeoutMs), busContext_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, busContext_.get(),
                     [this, then = std::move(then)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *finished;
                         const bool host = !reply.isError() && reply.value().variant().toBool();
                         const bool first = !statusNotifierHostKnown_;
                         statusNotifierHostKnown_ = true;
                         if (host != statusNotifierHost_ || first) {
                             statusNotifierHost_ = host;
                             changed();
                         }
                         if (then) {
                             then();
                         }
                     });
}

void TrayPresence::connectX11()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = screens.data->root;
    screen_ = QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels);
    selectionAtom_ = internAtom(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    managerAtom_ = internAtom(connection_, "MANAGER");
    colorsAtom_ = internAtom(connection_, "_NET_SYSTEM_TRAY_COLORS");
    clientListAtom_ = internAtom(connection_, "_NET_CLIENT_LIST");
    windowTypeAtom_ = internAtom(connection_, "_NET_WM_WINDOW_TYPE");
    dockAtom_ = internAtom(connection_, "_NET_WM_WINDOW_TYPE_DOCK");
    workAreaAtom_ = internAtom(connection_, "_NET_WORKAREA");
    // A new manager announces itself to the root window's structure listeners.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    findManager();
    xcb_flush(connection_);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readXEvents(); });
}

void TrayPresence::findManager()
{
    const auto cookie = xcb_get_selection_owner(connection_, selectionAtom_);
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection_, cookie, nullptr));
    manager_ = reply ? reply->owner : 0;
    trayForeground_.reset();
    if (manager_ != 0) {
        // Told when it goes, and when it changes its colours.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, manager_, XCB_CW_EVENT_MASK, &mask);
        readTrayColors();
    }
    xcb_flush(connection_);
}

void TrayPresence::readTrayColors()
{
    trayForeground_.reset();
    const auto cookie = xcb_get_property(connection_, 0, manager_, colorsAtom_, XCB_ATOM_CARDINAL, 0, 12);
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr));
    if (!reply || reply->format != 32) {
        return;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (length != 12 * 4 || reply->bytes_after != 0) {
        return;
    }
    std::vector<std::uint32_t> values(12);
    std::memcpy(values.data(), xcb_get_property_value(reply.get()), values.size() * sizeof(std::uint32_t));
    trayForeground_ = trayForegroundColor(values, reply->format);
}

void TrayPresence::readXEvents()
{
    bool managerChanged = false;
    bool colorsChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        switch (event->response_type & 0x7f) {
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            managerChanged = managerChanged
                || (message->type == managerAtom_ && message->format == 32
                    && message->data.data32[1] == selectionAtom_);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            managerChanged = managerChanged || (manager_ != 0 && destroyed->window == manager_);
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            colorsChanged = colorsChanged || (property->window == manager_ && property->atom == colorsAtom_);
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        notifier_->setEnabled(false); // the X server went away
        return;
    }
    if (managerChanged) {
        findManager();
        readQueuedEventsLater();
        changed();
    } else if (colorsChanged && manager_ != 0) {
        readTrayColors();
        readQueuedEventsLater();
        changed();
    }
}

void TrayPresence::readQueuedEventsLater()
{
    // Waiting for a reply makes xcb read the events that came before it into its own queue, where
    // the socket notifier no longer sees them (a tray manager's DestroyNotify among them): they
    // are read on the next turn of the event loop.
    if (notifier_ && !readPosted_) {
        readPosted_ = true;
        QTimer::singleShot(0, notifier_.get(), [this] {
            readPosted_ = false;
            readXEvents();
        });
    }
}

std::optional<QRect> TrayPresence::windowArea(std::uint32_t window) const
{
    const ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    const ReplyPtr<xcb_translate_coordinates_reply_t> translated(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!geometry || !translated || geometry->width < 2 || geometry->height < 2) {
        return std::nullopt;
    }
    return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

std::optional<QRect> TrayPresence::panelArea() const
{
    // The panel a tray sits in is a dock window (a StatusNotifierItem host's too); the tray
    // manager's own window, where it is on the screen, stands in for it.
    const ReplyPtr<xcb_get_property_reply_t> clients(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, clientListAtom_, XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (clients && clients->format == 32) {
        const int count = xcb_get_property_value_length(clients.get()) / 4;
        const auto* windows = static_cast<const std::uint32_t*>(xcb_get_property_value(clients.get()));
        for (int i = 0; i < count; ++i) {
            const ReplyPtr<xcb_get_property_reply_t> type(xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, windows[i], windowTypeAtom_, XCB_ATOM_ATOM, 0, 8),
                nullptr));
            if (!type || type->format != 32) {
                continue;
            }
            const int types = xcb_get_property_value_length(type.get()) / 4;
            const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(type.get()));
            if (std::find(atoms, atoms + types, dockAtom_) != atoms + types) {
                if (auto area = windowArea(windows[i])) {
                    return area;
                }
            }
        }
    }
    if (manager_ != 0) {
        if (auto area = windowArea(manager_); area && area->intersects(screen_)) {
            return area;
        }
    }
    // A panel the window manager draws itself: where the work area ends.
    const auto work = workArea();
    return work ? panelStrip(screen_, *work) : std::nullopt;
}

std::optional<QRect> TrayPresence::workArea() const
{
    // One x, y, width, height for each virtual desktop; the panels are the same on every one.
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, workAreaAtom_, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) {
        return std::nullopt;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    if (values[2] > 0xffff || values[3] > 0xffff || values[0] > 0xffff || values[1] > 0xffff) {
        return std::nullopt;
    }
    return QRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                 static_cast<int>(values[3]));
}

std::optional<double> TrayPresence::panelLuminance(const QRect& area)
{
    const auto luminance = sampleLuminance(area);
    readQueuedEventsLater();
    return luminance;
}

std::optional<double> TrayPresence::sampleLuminance(const QRect& area) const
{
    if (connection_ == nullptr || !hasTray()) {
        return std::nullopt;
    }
    QRect sample = area;
    if (sample.isEmpty()) {
        const auto panel = panelArea();
        if (!panel) {
            return std::nullopt;
        }
        sample = *panel;
    }
    // Only what lies on the screen can be read.
    sample = sample.intersected(screen_);
    if (sample.width() < 1 || sample.height() < 1
        || static_cast<long long>(sample.width()) * sample.height() > largestSample) {
        return std::nullopt;
    }
    const auto cookie =
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(sample.x()),
                      static_cast<std::int16_t>(sample.y()), static_cast<std::uint16_t>(sample.width()),
                      static_cast<std::uint16_t>(sample.height()), 0xffffffffU);
    const ReplyPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, cookie, nullptr));
    if (!reply || (reply->depth != 24 && reply->depth != 32)) {
        return std::nullopt;
    }
    const int length = xcb_get_image_data_length(reply.get());
    if (length != sample.width() * sample.height() * 4) {
        return std::nullopt; // not 32 bits a pixel: not a layout read here
    }
    // 0x00RRGGBB words, as the usual TrueColor visuals lay them out.
    const QImage image(xcb_get_image_data(reply.get()), sample.width(), sample.height(), sample.width() * 4,
                       QImage::Format_RGB32);
    return medianLuminance(image.copy());
}

int TrayPresence::addListener(std::function<void()> listener)
{
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void TrayPresence::removeListener(int id)
{
    listeners_.erase(id);
}

void TrayPresence::changed()
{
    // A listener may remove itself or others: called from a copy.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        if (listeners_.count(id) != 0 && listener) {
            listener();
        }
    }
}

} // namespace cc::platform::linux_backend

#include "TrayPresence.moc"
