#include "Platform/Linux/Desktop/QtProgressPresenter.h"

#include "Platform/Linux/QtMainQueue.h"
#include "Support/ModalDialogDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using cc::platform::ProgressContent;
using cc::platform::ProgressMonitor;
using cc::platform::linux_backend::QtProgressPresenter;

namespace {

// Work on a thread of its own: `steps` steps, each waiting until `release` lets it go on
// (so the test decides how long the work lasts), stopping early when cancelled.
class Worker {
public:
    Worker(ProgressMonitor& monitor, std::size_t steps) : monitor_(monitor)
    {
        thread_ = std::thread([this, steps] {
            for (std::size_t i = 0; i < steps && !monitor_.isCancelled(); ++i) {
                while (released_.load() <= i && !monitor_.isCancelled()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (monitor_.isCancelled()) {
                    break;
                }
                monitor_.advance();
            }
            monitor_.finish();
        });
    }
    ~Worker() { thread_.join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void release(std::size_t steps) { released_.store(steps); }

private:
    ProgressMonitor& monitor_;
    std::atomic<std::size_t> released_{0};
    std::thread thread_;
};

ProgressContent content(double delay)
{
    ProgressContent shown;
    shown.messageText = "Creating Corvena playlist";
    shown.informativeText = "Copying 3 files to Live Set\u2026";
    shown.delaySeconds = delay;
    return shown;
}

} // namespace

TEST(QtProgressPresenter, QuickWorkShowsNoWindowAndTheMainQueueKeepsRunning)
{
    QtProgressPresenter presenter;
    cc::platform::linux_backend::QtMainQueue mainQueue;
    ProgressMonitor monitor(3);
    Worker worker(monitor, 3);
    auto ranWhileWaiting = std::make_shared<bool>(false);
    // Main-queue work queued meanwhile runs during the wait: once it has, the work may end.
    mainQueue.async([ranWhileWaiting, &worker] {
        *ranWhileWaiting = true;
        worker.release(3);
    });
    // A delay no loaded machine reaches: the window must not show before the work ends.
    presenter.runUntilFinished(content(60.0), monitor);
    EXPECT_TRUE(*ranWhileWaiting);
    EXPECT_TRUE(monitor.isFinished());
    EXPECT_EQ(monitor.completedSteps(), 3U);
    EXPECT_EQ(presenter.windowsShown(), 0);
}

TEST(QtProgressPresenter, SlowWorkShowsAModalWindowWhoseCancelStopsTheWork)
{
    QtProgressPresenter presenter;
    ProgressMonitor monitor(3);
    Worker worker(monitor, 3);
    worker.release(1);

    QString label;
    QString title;
    int maximum = 0;
    int value = -1;
    Qt::WindowModality modality = Qt::NonModal;
    cc::testsupport::ModalDialogDriver driver(cc::testsupport::actOn<QProgressDialog>([&](QProgressDialog& dialog) {
        for (int i = 0; i < 200 && dialog.value() < 1; ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        label = dialog.labelText();
        title = dialog.windowTitle();
        maximum = dialog.maximum();
        value = dialog.value();
        modality = dialog.windowModality();
        auto* cancel = dialog.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
    }));
    presenter.runUntilFinished(content(0.05), monitor);

    EXPECT_TRUE(driver.acted());
    EXPECT_EQ(presenter.windowsShown(), 1);
    EXPECT_EQ(label, QString::fromUtf8("Creating Corvena playlist\nCopying 3 files to Live Set\u2026"));
    EXPECT_EQ(title, QStringLiteral("Corvena Connect"));
    EXPECT_EQ(maximum, 3);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_TRUE(monitor.isCancelled());
    EXPECT_TRUE(monitor.isFinished()) << "returns only once the worker has stopped";
    EXPECT_EQ(monitor.completedSteps(), 1U);
}
