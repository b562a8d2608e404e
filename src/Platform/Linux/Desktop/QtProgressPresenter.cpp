#include "Platform/Linux/Desktop/QtProgressPresenter.h"

#include "Platform/Linux/Desktop/WindowTitle.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <memory>

namespace cc::platform::linux_backend {

namespace {

int clampedSteps(std::size_t steps)
{
    return steps > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(steps);
}

// Runs `loop` until the monitor is finished or, when `until` is set, that time has passed.
void waitInLoop(QEventLoop& loop, QEventLoop::ProcessEventsFlags flags, std::chrono::milliseconds pollInterval,
                const ProgressMonitor& monitor, const std::function<void()>& onPoll)
{
    QTimer poll;
    poll.setInterval(pollInterval);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (monitor.isFinished()) {
            loop.quit();
            return;
        }
        onPoll();
    });
    poll.start();
    loop.exec(flags);
}

} // namespace

QtProgressPresenter::QtProgressPresenter(std::chrono::milliseconds pollInterval) : pollInterval_(pollInterval)
{
}

void QtProgressPresenter::runUntilFinished(const ProgressContent& content, ProgressMonitor& monitor)
{
    if (monitor.isFinished()) {
        return;
    }

    // First the quiet wait: painting and queued jobs go on, input waits.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto delay = static_cast<qint64>(content.delaySeconds * 1000.0);
    {
        QEventLoop loop;
        waitInLoop(loop, QEventLoop::ExcludeUserInputEvents, pollInterval_, monitor, [&] {
            if (elapsed.elapsed() >= delay) {
                loop.quit();
            }
        });
    }
    if (monitor.isFinished()) {
        return;
    }

    // Then the window, modal over the whole application.
    QString label = QString::fromStdString(content.messageText);
    if (!content.informativeText.empty()) {
        label += QStringLiteral("\n") + QString::fromStdString(content.informativeText);
    }
    QProgressDialog dialog(label, QStringLiteral("Cancel"), 0, clampedSteps(monitor.totalSteps()));
    dialog.setWindowTitle(windowTitle());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(0);
    dialog.setValue(clampedSteps(monitor.completedSteps()));
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        monitor.cancel();
        // The file being copied is finished (never left half-written), then the work stops.
        dialog.setLabelText(QString::fromStdString(content.messageText) + QStringLiteral("\nStopping\u2026"));
        dialog.setCancelButtonText(QString());
    });
    dialog.show();
    ++windowsShown_;

    QEventLoop loop;
    waitInLoop(loop, QEventLoop::AllEvents, pollInterval_, monitor,
               [&] { dialog.setValue(clampedSteps(monitor.completedSteps())); });
}

} // namespace cc::platform::linux_backend
