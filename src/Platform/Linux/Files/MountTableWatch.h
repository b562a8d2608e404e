#pragma once

#include "Platform/Portable/UniqueFd.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace cc::platform::linux_backend {

// Calls `changed` on the main thread whenever something is mounted or unmounted in this
// process's view (the kernel flags /proc/self/mountinfo then). Costs nothing in between: no
// timer, one descriptor in the event loop. Inactive where the table cannot be opened.
class MountTableWatch {
public:
    explicit MountTableWatch(std::function<void()> changed);
    ~MountTableWatch();
    MountTableWatch(const MountTableWatch&) = delete;
    MountTableWatch& operator=(const MountTableWatch&) = delete;

    bool active() const { return notifier_ != nullptr; }

private:
    void tableChanged();

    std::function<void()> changed_;
    UniqueFd table_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace cc::platform::linux_backend
