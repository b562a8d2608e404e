#pragma once

// The reader thread's side of an inotify event stream: InotifyEventStream.cpp owns the stream
// and its delivery to the main queue; InotifyEventStreamReader.cpp walks and watches the trees,
// reads the kernel queue and polls what cannot be watched live.
#include "Platform/Linux/Files/InotifyEventStream.h"

#include <cstdint>
#include <ctime>
#include <memory>

namespace cc::platform::linux_backend {

struct InotifyEventStream::Delivery {
    bool alive = true; // read and written on the main thread only
    EventCallback callback;
    NotWatchedLiveCallback notWatchedLive; // set before the reader thread starts
    RootRefusedCallback rootRefused; // set before the reader thread starts
};

// Everything the reader thread owns once the stream has started.
class InotifyEventStream::Reader {
public:
    explicit Reader(InotifyEventStream& stream);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Walks and watches the trees, then reads and delivers until the stream stops.
    void run();

private:
    class State;
    std::unique_ptr<State> state_;
};

// The CPU time a thread has used, by its clock (pthread_getcpuclockid), in nanoseconds; -1
// when it cannot be read.
std::int64_t threadCpuNanoseconds(clockid_t clock);

} // namespace cc::platform::linux_backend
