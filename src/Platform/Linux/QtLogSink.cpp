#include "Platform/Linux/QtLogSink.h"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace cc::platform::linux_backend {

namespace {

// One category per concern, named as the core names them; warnings on, debug off unless a
// rule says otherwise.
const QLoggingCategory& qtCategory(LogCategory category)
{
    static const std::deque<QLoggingCategory> categories = [] {
        std::deque<QLoggingCategory> made;
        for (const auto each : {LogCategory::session, LogCategory::watch, LogCategory::prompt, LogCategory::copy,
                                LogCategory::services, LogCategory::update, LogCategory::settings}) {
            made.emplace_back(logCategoryName(each), QtWarningMsg);
        }
        return made;
    }();
    return categories[static_cast<std::size_t>(category)];
}

// Whether standard error is a stream the systemd journal reads: systemd names its device and
// inode in JOURNAL_STREAM.
bool stderrGoesToJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0') {
        return false;
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/2", error);
    if (error) {
        return false;
    }
    // "socket:[inode]" against "device:inode".
    const std::string text = target.string();
    const char* colon = std::strchr(stream, ':');
    return colon != nullptr && text == "socket:[" + std::string(colon + 1) + "]";
}

QtMessageHandler& defaultHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

// Qt's own messages may quote what they were given (a logging rule from the environment, a
// name): with control characters escaped they stay one line each and cannot drive a
// terminal. This program's lines come escaped already and pass unchanged.
void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (defaultHandler() != nullptr) {
        defaultHandler()(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    }
}

void escapingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool hasControl = std::any_of(message.begin(), message.end(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0) || c.unicode() == 0x2028
            || c.unicode() == 0x2029;
    });
    if (!hasControl) {
        passOn(type, context, message);
        return;
    }
    const QByteArray bytes = message.toUtf8();
    const std::string escaped =
        escapedLogText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    passOn(type, context, QString::fromStdString(escaped));
}

} // namespace

bool QtLogSink::isEnabled(LogCategory category, LogLevel level) const
{
    const auto& qt = qtCategory(category);
    return level == LogLevel::debug ? qt.isDebugEnabled() : qt.isWarningEnabled();
}

void QtLogSink::write(LogCategory category, LogLevel level, std::string_view line)
{
    const auto& qt = qtCategory(category);
    const QMessageLogger logger(nullptr, 0, nullptr, qt.categoryName());
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    if (level == LogLevel::debug) {
        logger.debug().noquote() << text;
    } else {
        logger.warning().noquote() << text;
    }
}

std::string QtLogSink::destination() const
{
    if (stderrGoesToJournal()) {
        return "the systemd journal (journalctl --user -b | grep corvena)";
    }
    if (::isatty(STDERR_FILENO) == 1) {
        return "standard error (the terminal)";
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/2", error);
    if (!error && target.is_absolute() && std::filesystem::is_regular_file(target, error)) {
        return target.string();
    }
    return "standard error";
}

void configureLogging(bool verbose)
{
    defaultHandler() = qInstallMessageHandler(escapingHandler);
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN")) {
        if (stderrGoesToJournal()) {
            // The journal keeps the time and the process; it reads "<N>" as the line's priority.
            qSetMessagePattern(QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}%{if-warning}<4>%{endif}"
                                              "%{if-critical}<3>%{endif}%{if-fatal}<2>%{endif}"
                                              "%{if-category}%{category}: %{endif}%{message}"));
        } else {
            qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} corvena-connect[%{pid}] "
                                              "%{if-category}%{category} %{endif}%{type}: %{message}"));
        }
    }
    if (verbose) {
        QLoggingCategory::setFilterRules(QStringLiteral("corvena.*.debug=true"));
    }
}

bool wantsVerboseLogging(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace cc::platform::linux_backend
