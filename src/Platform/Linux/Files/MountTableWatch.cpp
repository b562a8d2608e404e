#include "Platform/Linux/Files/MountTableWatch.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

// Reads the table to its end: the kernel flags the descriptor until it has been read again.
void readToEnd(int fd)
{
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

MountTableWatch::MountTableWatch(std::function<void()> changed)
    : changed_(std::move(changed)), table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC))
{
    if (!table_) {
        return;
    }
    readToEnd(table_.get());
    // The table signals a change as an exceptional condition (POLLPRI).
    notifier_ = std::make_unique<QSocketNotifier>(table_.get(), QSocketNotifier::Exception);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { tableChanged(); });
}

MountTableWatch::~MountTableWatch() = default;

void MountTableWatch::tableChanged()
{
    readToEnd(table_.get());
    if (changed_) {
        changed_();
    }
}

} // namespace cc::platform::linux_backend
