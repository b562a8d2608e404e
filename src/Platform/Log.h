#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform {

// What a diagnostic line is about; each has a name of its own ("corvena.watch") by which a
// user switches its lines on or off.
enum class LogCategory { session, watch, prompt, copy, services, update, settings };
enum class LogLevel { debug, warning };

// "corvena.session", "corvena.watch", ...
const char* logCategoryName(LogCategory category);

// Where diagnostic lines go. Both calls may come from any thread at once.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Cheap: asked before every line is even formatted.
    virtual bool isEnabled(LogCategory category, LogLevel level) const = 0;
    // One line, already escaped: no control characters, no line break.
    virtual void write(LogCategory category, LogLevel level, std::string_view line) = 0;
    // Where the lines end up, as a person would look for them ("the systemd journal", a file).
    virtual std::string destination() const = 0;
};

// Makes `sink` (not owned; absent: none) the one every line goes to, and returns the one it
// replaces. Set by `main` before any component runs (that sink lives as long as the process),
// and by tests around what they observe, while no other thread writes lines.
LogSink* setLogSink(LogSink* sink);
// Where the lines go, or "nowhere" without a sink.
std::string logDestination();

bool isLogEnabled(LogCategory category, LogLevel level);
// Writes `text` as one line: control characters, line breaks, backslashes and bytes that are
// not UTF-8 come out as escapes, so a file name cannot split a line or drive a terminal.
void writeLog(LogCategory category, LogLevel level, std::string_view text);
// `text` escaped as `writeLog` writes it (bidirectional controls too, which would show the
// rest of a name reversed or moved).
std::string escapedLogText(std::string_view text);
// Whether the UTF-8 sequence of one character is a bidirectional control (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069).
bool isBidiControl(std::string_view sequence);

// One debug line held back by a `RepeatedDecisionLog`.
struct HeldLogLine {
    LogCategory category;
    std::string text;
    friend bool operator==(const HeldLogLine&, const HeldLogLine&) = default;
};

// The debug lines of a decision that is made again and again (the session lookup every few
// seconds), written only when they differ from the ones the previous round wrote. Warnings
// are always written. May be used from several threads; a round runs on one thread.
class RepeatedDecisionLog {
public:
    // While a round lives, the debug lines its thread writes are held; when it ends, they are
    // written if they are not the previous round's lines.
    class Round {
    public:
        explicit Round(RepeatedDecisionLog& log);
        ~Round();
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;

    private:
        RepeatedDecisionLog& log_;
        std::vector<HeldLogLine> lines_;
        std::vector<HeldLogLine>* outer_;
    };

private:
    void finish(std::vector<HeldLogLine> lines);

    std::mutex mutex_;
    std::vector<HeldLogLine> last_;
};

// The line is made by `make` (returning a string) only when someone reads it: a line that
// is off costs one check.
template <typename Make>
void logDebug(LogCategory category, Make&& make)
{
    if (isLogEnabled(category, LogLevel::debug)) {
        writeLog(category, LogLevel::debug, make());
    }
}

template <typename Make>
void logWarning(LogCategory category, Make&& make)
{
    if (isLogEnabled(category, LogLevel::warning)) {
        writeLog(category, LogLevel::warning, make());
    }
}

} // namespace cc::platform
