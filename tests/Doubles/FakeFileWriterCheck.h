#pragma once

#include "Platform/FileWriterCheck.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cc::doubles {

// A writer check that answers from the paths a test says are held open for writing, and
// records every path it was asked about.
class FakeFileWriterCheck final : public platform::FileWriterCheck {
public:
    bool isOpenForWriting(const std::string& path) const override
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(path);
        return held_.count(path) != 0;
    }

    void hold(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        held_.erase(path);
    }
    std::vector<std::string> asked() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> held_;
    mutable std::vector<std::string> asked_;
};

} // namespace cc::doubles
