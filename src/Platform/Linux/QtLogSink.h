#pragma once

#include "Platform/Log.h"

namespace cc::platform::linux_backend {

// Diagnostic lines through Qt's categorised logging, on standard error: one QLoggingCategory
// per concern ("corvena.watch", ...), warnings on and debug off unless QT_LOGGING_RULES (or
// `--verbose`) says otherwise.
class QtLogSink final : public LogSink {
public:
    bool isEnabled(LogCategory category, LogLevel level) const override;
    void write(LogCategory category, LogLevel level, std::string_view line) override;
    std::string destination() const override;
};

// Sets up Qt's logging for this process before anything is logged: the message pattern for
// where standard error goes (the journal reads a priority prefix; a terminal or a session log
// gets the time) unless QT_MESSAGE_PATTERN sets one, and every corvena category's debug lines
// when `verbose`. Rules in QT_LOGGING_RULES still override `verbose`; rules Qt cannot parse are
// ignored by Qt. Qt's own messages get their control characters escaped as this program's
// lines do. Called once, by `main`.
void configureLogging(bool verbose);

// Whether the command line asks for debug lines ("--verbose").
bool wantsVerboseLogging(int argc, char** argv);

} // namespace cc::platform::linux_backend
