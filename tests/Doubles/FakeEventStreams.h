#pragma once

#include "Platform/EventStream.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace cc::doubles {

// An event-stream factory that records every stream it creates and lets a test deliver
// batches of events through a stream's callback, as the main queue would.
class FakeEventStreams final : public platform::EventStreamFactory {
public:
    struct Record {
        std::vector<std::string> paths;
        double latency = 0;
        std::uint32_t flags = 0;
        bool started = false;
        bool stopped = false;
        bool destroyed = false;
        platform::EventCallback callback;
        platform::NotWatchedLiveCallback notWatchedLive;
        // What the stream answers when asked which folders it polls.
        std::vector<platform::EventStream::PolledFolder> polled;
        platform::EventStream::RootRefusedCallback rootRefused;
        // What the stream answers when asked which roots it does not read.
        std::vector<platform::EventStream::UnreadRoot> unread;
    };

    std::unique_ptr<platform::EventStream> create(const std::vector<std::string>& paths, double latency,
                                                  std::uint32_t flags, platform::EventCallback callback) override;

    // Makes every later `create` fail (return nullptr) until told otherwise.
    void failCreation(bool fail) { failCreation_ = fail; }

    // Calls to `create`, failed ones included.
    int createCalls() const { return createCalls_; }
    // Streams created so far, in order.
    std::size_t count() const { return records_.size(); }
    const Record& stream(std::size_t index) const { return *records_.at(index); }
    const Record& last() const { return *records_.at(records_.size() - 1); }
    // Makes the last stream answer that it polls `folders`.
    void setPolled(std::vector<platform::EventStream::PolledFolder> folders)
    {
        records_.back()->polled = std::move(folders);
    }
    // Makes the last stream answer that it does not read `root` (another user's link leads
    // there) and tells its root-refused handler, as a real stream would.
    void refuseRoot(const std::string& root);
    // Streams started and neither stopped nor destroyed.
    std::size_t runningCount() const;

    // Delivers a batch through the callback of stream `index` if that stream is running, as a
    // real stream would; returns whether it was delivered.
    bool deliver(std::size_t index, const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    // Delivers through the last stream created.
    bool deliver(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags);
    // Tells the last stream's not-watched-live handler of `notice` if that stream is running, as
    // a real stream would; returns whether it was told.
    bool tellNotWatchedLive(const platform::NotWatchedLiveNotice& notice);
    // Calls the callback of stream `index` whatever its state: a batch that was already on the
    // main queue when the stream was stopped.
    void deliverQueued(std::size_t index, const std::vector<std::string>& paths,
                       const std::vector<std::uint32_t>& flags);

private:
    class Stream;
    std::vector<std::shared_ptr<Record>> records_;
    bool failCreation_ = false;
    int createCalls_ = 0;
};

} // namespace cc::doubles
