#include "Platform/Linux/QtApplication.h"

#include "BuildConfig.h"

#include "Platform/Linux/Desktop/DesktopColorScheme.h"
#include "Platform/Linux/Desktop/ServiceErrorAlert.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesSocket.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace cc::platform::linux_backend {

namespace {

// The write end of the signal pipe, for the signal handler (which can reach nothing else).
volatile sig_atomic_t signalPipeWriteFd = -1;

extern "C" void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = signalPipeWriteFd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setTerminationHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool isOrdinaryWindow(const QWidget* widget)
{
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

void bringToFront(QWidget* window)
{
    window->raise();
    window->activateWindow();
}

} // namespace

// Activates the next ordinary window shown after the application was asked to come to the
// front: such a call usually comes just before a prompt opens.
class QtApplication::ActivationFilter final : public QObject {
public:
    void arm() { armed_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (armed_ && event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (isOrdinaryWindow(widget)) {
                armed_ = false;
                // The Show event comes before the window is mapped: it maps as a window to focus.
                widget->setAttribute(Qt::WA_ShowWithoutActivating, false);
                bringToFront(widget);
            }
        }
        return false;
    }

private:
    bool armed_ = false;
};

QtApplication::QtApplication(int& argc, char** argv)
{
    if (QApplication::instance() == nullptr) {
        ownedApplication_ = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Corvena"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvena Connect"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(buildconfig::appVersion));
    // The desktop entry's name (without ".desktop"): the Wayland app id, and what the desktop
    // matches windows to the entry by (its icon, its name in the window switcher).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvena.CorvenaConnect"));
    // A tray app: closing its last dialog must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The icons beside the executable (`../share/icons`, in a build tree as once installed)
    // are found by name like the theme's, first.
    const QString icons = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons");
    if (QFileInfo(icons).isDir()) {
        QIcon::setThemeSearchPaths(QStringList{QDir(icons).canonicalPath()} + QIcon::themeSearchPaths());
    }

    // Light or dark as the desktop says, where Qt does not follow it by itself.
    colorScheme_ = std::make_unique<DesktopColorScheme>();
    context_ = std::make_unique<QObject>();
    serviceErrorAlert_ = std::make_unique<ServiceErrorAlert>();
    activationFilter_ = std::make_unique<ActivationFilter>();
    QCoreApplication::instance()->installEventFilter(activationFilter_.get());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalRead_.reset(fds[0]);
        signalWrite_.reset(fds[1]);
        signalPipeWriteFd = fds[1];
        signalNotifier_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, context_.get(),
                         [this] { signalReceived(); });
        setTerminationHandler(onTerminationSignal);
    }
}

QtApplication::~QtApplication()
{
    if (signalWrite_) {
        setTerminationHandler(SIG_DFL);
        signalPipeWriteFd = -1;
    }
    servicesSocket_.reset();
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(activationFilter_.get());
    }
}

void QtApplication::setDelegate(ApplicationDelegate* delegate)
{
    delegate_ = delegate;
}

void QtApplication::setActivationPolicy(ActivationPolicy policy)
{
    // No policy opens a window or a taskbar entry of its own: the app has no main window, and
    // its dialogs come and go with their prompts.
    policy_ = policy;
}

int QtApplication::run()
{
    if (terminated_) {
        return 0;
    }
    QMetaObject::invokeMethod(
        context_.get(), [this] { finishLaunching(); }, Qt::QueuedConnection);
    QApplication::exec();
    if (!terminated_) {
        // The loop ended some other way (the session closing): still shut down in order.
        terminated_ = true;
        if (delegate_ != nullptr) {
            delegate_->applicationWillTerminate();
        }
    }
    // The socket goes now, while Qt still runs: the process may end without destroying us.
    servicesSocket_.reset();
    return 0;
}

void QtApplication::finishLaunching()
{
    if (!terminated_ && delegate_ != nullptr) {
        delegate_->applicationDidFinishLaunching();
    }
    if (!terminated_) {
        startAnsweringServiceRequests();
    }
}

void QtApplication::startAnsweringServiceRequests()
{
    if (!servicesSocket_) {
        return;
    }
    // Launching has registered the provider by now; a helper that started this process has
    // been waiting in the socket's queue and is answered first.
    const ServicesRequestLimits limits{servicesSocket_->limits().maxRequestSize};
    servicesSocket_->start([this, limits](const ServicesSocket::Request& request) {
        auto dialogs = std::make_shared<DialogsShownWatch>();
        std::string reply =
            answerServiceRequest(servicesProvider_, request.bytes, request.oversized, limits, instanceRequests_);
        // The error the helper prints reaches no one through a file manager: shown here too,
        // unless the service showed an alert of its own for it, during the request or in the
        // main-queue work it left behind, which runs before this. After the reply has gone.
        const auto answered = decodeReply(reply);
        if (answered && answered->error) {
            QMetaObject::invokeMethod(
                context_.get(),
                [this, dialogs, message = *answered->error] {
                    if (!dialogs->anyShown()) {
                        serviceErrorAlert_->show(message);
                    }
                },
                Qt::QueuedConnection);
        }
        return reply;
    });
}

void QtApplication::terminate()
{
    if (terminated_) {
        return;
    }
    terminated_ = true;
    if (delegate_ != nullptr) {
        delegate_->applicationWillTerminate();
    }
    // Ends every loop of the main thread, a modal dialog's nested one included, and makes
    // loops entered from now on return at once.
    QCoreApplication::exit(0);
}

void QtApplication::signalReceived()
{
    unsigned char bytes[64];
    while (::read(signalRead_.get(), bytes, sizeof(bytes)) > 0) {
    }
    terminate();
}

void QtApplication::activateIgnoringOtherApps()
{
    activationFilter_->arm();
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && isOrdinaryWindow(widget)) {
                target = widget;
                break;
            }
        }
    }
    if (target != nullptr) {
        bringToFront(target);
    }
}

bool QtApplication::setApplicationIconImage(const std::string& imagePath)
{
    const QString path = QString::fromStdString(imagePath);
    QImageReader reader(path);
    if (reader.read().isNull()) {
        return false;
    }
    QApplication::setWindowIcon(QIcon(path));
    return true;
}

void QtApplication::setServicesProvider(ServicesProvider* provider)
{
    servicesProvider_ = provider;
}

void QtApplication::setServicesSocket(std::unique_ptr<ServicesSocket> socket)
{
    servicesSocket_ = std::move(socket);
}

} // namespace cc::platform::linux_backend
