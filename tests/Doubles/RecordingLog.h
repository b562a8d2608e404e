#pragma once

#include "Platform/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace cc::doubles {

// Records every line written while it lives (it is the process's sink meanwhile). Debug lines
// are recorded only when `debug` is on, as a real sink with debug off would drop them.
class RecordingLog final : public platform::LogSink {
public:
    struct Line {
        platform::LogCategory category;
        platform::LogLevel level;
        std::string text;
    };

    explicit RecordingLog(bool debug = true) : debug_(debug) { previous_ = platform::setLogSink(this); }
    ~RecordingLog() override { platform::setLogSink(previous_); }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    bool isEnabled(platform::LogCategory, platform::LogLevel level) const override
    {
        return debug_ || level == platform::LogLevel::warning;
    }
    void write(platform::LogCategory category, platform::LogLevel level, std::string_view line) override
    {
        const std::lock_guard lock(mutex_);
        lines_.push_back({category, level, std::string(line)});
    }
    std::string destination() const override { return "the test's record"; }

    std::vector<Line> lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines of `category`, texts only.
    std::vector<std::string> texts(platform::LogCategory category) const
    {
        std::vector<std::string> texts;
        for (const auto& line : lines()) {
            if (line.category == category) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }
    // Whether a line of `category` holds every one of `parts`.
    bool has(platform::LogCategory category, const std::vector<std::string>& parts) const
    {
        const auto all = texts(category);
        return std::any_of(all.begin(), all.end(), [&](const std::string& text) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& part) { return text.find(part) != std::string::npos; });
        });
    }
    void clear()
    {
        const std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    bool debug_;
    platform::LogSink* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

} // namespace cc::doubles
