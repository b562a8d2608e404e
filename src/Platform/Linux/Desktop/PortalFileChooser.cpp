#include "Platform/Linux/Desktop/PortalFileChooser.h"

#include "Platform/Linux/Desktop/WindowTitle.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace cc::platform::linux_backend {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString fileChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint firstVersionWithFolders = 3;
// The version is read at each chooser; a portal that is being started may take this long.
constexpr int versionTimeoutMs = 5000;

// The request object the portal will use for `token`: the caller's unique name without its ':'
// and with '.' as '_'.
QString expectedRequestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) {
        sender.remove(0, 1);
    }
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QStringList stringList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) {
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    }
    return value.toStringList();
}

// While the desktop's chooser is open, the app's own windows take no input, as under a modal
// dialog of ours: a second chooser cannot be opened behind the first one's back.
class UserInputBlock : public QObject {
public:
    UserInputBlock() { QCoreApplication::instance()->installEventFilter(this); }
    ~UserInputBlock() override { QCoreApplication::instance()->removeEventFilter(this); }
    UserInputBlock(const UserInputBlock&) = delete;
    UserInputBlock& operator=(const UserInputBlock&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

// Waits for the reply to OpenFile and then for its request's Response signal.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString path)
        : bus_(std::move(bus))
        , path_(std::move(path))
        , portalGone_(portalService, bus_, QDBusServiceWatcher::WatchForUnregistration)
    {
        subscribe();
        // A portal that ends while its chooser is open answers nothing.
        connect(&portalGone_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            failed_ = true;
            loop_.quit();
        });
    }
    ~PortalRequest() override { unsubscribe(); }
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    // Nothing when the call failed; else the portal's response code and results.
    std::optional<std::pair<uint, QVariantMap>> wait(const QDBusPendingCall& call)
    {
        QDBusPendingCallWatcher watcher(call);
        connect(&watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
            const QDBusPendingReply<QDBusObjectPath> reply = *finished;
            if (reply.isError()) {
                failed_ = true;
                loop_.quit();
                return;
            }
            // Portals older than the request-path convention choose their own path.
            if (const QString handle = reply.value().path(); handle != path_) {
                unsubscribe();
                path_ = handle;
                subscribe();
            }
        });
        if (!answered_ && !failed_) {
            const UserInputBlock block;
            loop_.exec(QEventLoop::DialogExec);
        }
        if (failed_ && !answered_) {
            return std::nullopt;
        }
        return std::pair{response_, results_};
    }

private Q_SLOTS:
    void handleResponse(uint response, const QVariantMap& results)
    {
        if (answered_) {
            return;
        }
        answered_ = true;
        response_ = response;
        results_ = results;
        loop_.quit();
    }

private:
    void subscribe()
    {
        bus_.connect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                     SLOT(handleResponse(uint, QVariantMap)));
    }
    void unsubscribe()
    {
        bus_.disconnect(portalService, path_, requestInterface, QStringLiteral("Response"), this,
                        SLOT(handleResponse(uint, QVariantMap)));
    }

    QDBusConnection bus_;
    QString path_;
    QDBusServiceWatcher portalGone_;
    QEventLoop loop_;
    bool answered_ = false;
    bool failed_ = false;
    uint response_ = 2;
    QVariantMap results_;
};

PortalFileChooser::PortalFileChooser(QDBusConnection bus) : bus_(std::move(bus))
{
}

bool PortalFileChooser::available() const
{
    if (!bus_.isConnected()) {
        return false;
    }
    auto get = QDBusMessage::createMethodCall(portalService, portalPath,
                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << fileChooserInterface << QStringLiteral("version");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, versionTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    const QVariant version = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = version.toUInt(&ok);
    return ok && version.typeId() == QMetaType::UInt && number >= firstVersionWithFolders;
}

std::optional<OpenPanelResult> PortalFileChooser::runModal(const OpenPanelOptions& options,
                                                           const QString& parentWindow) const
{
    if (!available()) {
        return std::nullopt;
    }
    const QString token = QStringLiteral("corvena%1").arg(QRandomGenerator::global()->generate64());
    QVariantMap portalOptions{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("modal"), true},
        {QStringLiteral("multiple"), options.allowsMultipleSelection},
    };
    if (!options.canChooseFiles) {
        portalOptions.insert(QStringLiteral("directory"), true);
    }
    if (!options.prompt.empty()) {
        portalOptions.insert(QStringLiteral("accept_label"), QString::fromStdString(options.prompt));
    }
    // Always a folder to open in: without one, GTK's chooser opens on "Recent", where a typed
    // folder path leaves the accept button greyed out.
    const std::string folder = options.directoryURL ? options.directoryURL->path() : QDir::homePath().toStdString();
    portalOptions.insert(QStringLiteral("current_folder"),
                         QByteArray(folder.data(), static_cast<qsizetype>(folder.size()) + 1));
    // A title, not the message (a sentence, which the portal has no other place for).
    const QString title = options.title.empty() ? windowTitle() : QString::fromStdString(options.title);

    PortalRequest request(bus_, expectedRequestPath(bus_, token));
    auto open =
        QDBusMessage::createMethodCall(portalService, portalPath, fileChooserInterface, QStringLiteral("OpenFile"));
    open << parentWindow << title << portalOptions;
    // The user takes as long as they need; the request's own signal ends the wait.
    const auto answer = request.wait(bus_.asyncCall(open, -1));
    if (!answer) {
        return std::nullopt;
    }
    OpenPanelResult result;
    if (answer->first != 0) {
        return result;
    }
    for (const auto& uri : stringList(answer->second.value(QStringLiteral("uris")))) {
        if (const auto path = localPathOfUri(uri)) {
            result.urls.push_back(FileUrl::fromPath(*path));
        }
    }
    if (!result.urls.empty()) {
        result.response = modalResponseOK;
    }
    return result;
}

std::optional<std::string> localPathOfUri(const QString& uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile()) {
        return std::nullopt;
    }
    const QString path = url.toLocalFile();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return path.toStdString();
}

} // namespace cc::platform::linux_backend

#include "PortalFileChooser.moc"
