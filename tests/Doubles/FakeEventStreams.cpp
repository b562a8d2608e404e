#include "Doubles/FakeEventStreams.h"

#include <algorithm>

namespace cc::doubles {

class FakeEventStreams::Stream final : public platform::EventStream {
public:
    explicit Stream(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    ~Stream() override { record_->destroyed = true; }
    void start() override { record_->started = true; }
    void stop() override { record_->stopped = true; }
    void setNotWatchedLiveHandler(platform::NotWatchedLiveCallback handler) override
    {
        record_->notWatchedLive = std::move(handler);
    }
    std::vector<PolledFolder> polledFolders() const override { return record_->polled; }
    std::vector<UnreadRoot> unreadRoots() const override { return record_->unread; }
    void setRootRefusedHandler(RootRefusedCallback handler) override { record_->rootRefused = std::move(handler); }

private:
    std::shared_ptr<Record> record_;
};

std::unique_ptr<platform::EventStream> FakeEventStreams::create(const std::vector<std::string>& paths, double latency,
                                                                std::uint32_t flags, platform::EventCallback callback)
{
    ++createCalls_;
    if (failCreation_) {
        return nullptr;
    }
    auto record = std::make_shared<Record>();
    record->paths = paths;
    record->latency = latency;
    record->flags = flags;
    record->callback = std::move(callback);
    records_.push_back(record);
    return std::make_unique<Stream>(std::move(record));
}

std::size_t FakeEventStreams::runningCount() const
{
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [](const auto& record) {
        return record->started && !record->stopped && !record->destroyed;
    }));
}

bool FakeEventStreams::deliver(std::size_t index, const std::vector<std::string>& paths,
                               const std::vector<std::uint32_t>& flags)
{
    const auto& record = *records_.at(index);
    if (!record.started || record.stopped || record.destroyed) {
        return false;
    }
    record.callback(paths, flags);
    return true;
}

bool FakeEventStreams::deliver(const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags)
{
    return !records_.empty() && deliver(records_.size() - 1, paths, flags);
}

bool FakeEventStreams::tellNotWatchedLive(const platform::NotWatchedLiveNotice& notice)
{
    if (records_.empty()) {
        return false;
    }
    const auto& record = *records_.back();
    if (!record.started || record.stopped || record.destroyed || !record.notWatchedLive) {
        return false;
    }
    record.notWatchedLive(notice);
    return true;
}

void FakeEventStreams::refuseRoot(const std::string& root)
{
    auto& record = *records_.back();
    record.unread.push_back({root, "a link of another user leads to it: not followed", true});
    if (record.started && !record.stopped && !record.destroyed && record.rootRefused) {
        record.rootRefused(root);
    }
}

void FakeEventStreams::deliverQueued(std::size_t index, const std::vector<std::string>& paths,
                                     const std::vector<std::uint32_t>& flags)
{
    const auto callback = records_.at(index)->callback;
    callback(paths, flags);
}

} // namespace cc::doubles
