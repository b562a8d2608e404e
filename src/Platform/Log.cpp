#include "Platform/Log.h"

#include <atomic>

namespace cc::platform {

namespace {

std::atomic<LogSink*>& installedSink()
{
    static std::atomic<LogSink*> sink{nullptr};
    return sink;
}

// The debug lines of the round running on this thread, when one runs.
thread_local std::vector<HeldLogLine>* heldLines = nullptr;

void appendHexEscape(std::string& out, unsigned char byte)
{
    constexpr const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

} // namespace

const char* logCategoryName(LogCategory category)
{
    switch (category) {
    case LogCategory::session:
        return "corvena.session";
    case LogCategory::watch:
        return "corvena.watch";
    case LogCategory::prompt:
        return "corvena.prompt";
    case LogCategory::copy:
        return "corvena.copy";
    case LogCategory::services:
        return "corvena.services";
    case LogCategory::update:
        return "corvena.update";
    case LogCategory::settings:
        return "corvena.settings";
    }
    return "corvena";
}

LogSink* setLogSink(LogSink* sink)
{
    return installedSink().exchange(sink, std::memory_order_acq_rel);
}

std::string logDestination()
{
    const LogSink* sink = installedSink().load(std::memory_order_acquire);
    return sink != nullptr ? sink->destination() : std::string("nowhere");
}

bool isLogEnabled(LogCategory category, LogLevel level)
{
    const LogSink* sink = installedSink().load(std::memory_order_acquire);
    return sink != nullptr && sink->isEnabled(category, level);
}

void writeLog(LogCategory category, LogLevel level, std::string_view text)
{
    if (level == LogLevel::debug && heldLines != nullptr) {
        heldLines->push_back({category, std::string(text)});
        return;
    }
    LogSink* sink = installedSink().load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink->write(category, level, escapedLogText(text));
    }
}

RepeatedDecisionLog::Round::Round(RepeatedDecisionLog& log) : log_(log), outer_(heldLines)
{
    heldLines = &lines_;
}

RepeatedDecisionLog::Round::~Round()
{
    heldLines = outer_;
    log_.finish(std::move(lines_));
}

void RepeatedDecisionLog::finish(std::vector<HeldLogLine> lines)
{
    {
        const std::lock_guard lock(mutex_);
        if (lines == last_) {
            return;
        }
        last_ = lines;
    }
    for (const auto& line : lines) {
        writeLog(line.category, LogLevel::debug, line.text);
    }
}

// The bidirectional controls: marks, embeddings, overrides and isolates. Shown as they are, a
// name with U+202E reads backwards from there on ("3vaw.exe" for "exe.wav3").
bool isBidiControl(std::string_view sequence)
{
    if (sequence == "\u061c" || sequence == "\u200e" || sequence == "\u200f") {
        return true;
    }
    if (sequence.size() != 3 || static_cast<unsigned char>(sequence[0]) != 0xe2) {
        return false;
    }
    const auto second = static_cast<unsigned char>(sequence[1]);
    const auto third = static_cast<unsigned char>(sequence[2]);
    return (second == 0x80 && third >= 0xaa && third <= 0xae) // U+202A to U+202E
        || (second == 0x81 && third >= 0xa6 && third <= 0xa9); // U+2066 to U+2069
}

std::string escapedLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte >= 0x20 && byte < 0x7f) {
            if (byte == '\\') {
                out += '\\';
            }
            out += static_cast<char>(byte);
            text.remove_prefix(1);
            continue;
        }
        if (byte == '\n' || byte == '\t' || byte == '\r') {
            out += byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : "\\r";
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = byte < 0x80 ? 0 : sequenceLength(text);
        if (length == 0) {
            appendHexEscape(out, byte); // a control byte, or not UTF-8
            text.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = text.substr(0, length);
        // C1 controls (a terminal reads U+009B as an escape) and the Unicode line breaks.
        const bool c1 = length == 2 && static_cast<unsigned char>(sequence[0]) == 0xc2
            && static_cast<unsigned char>(sequence[1]) < 0xa0;
        const bool lineBreak = sequence == "\u2028" || sequence == "\u2029";
        if (c1 || lineBreak || isBidiControl(sequence)) {
            for (const char c : sequence) {
                appendHexEscape(out, static_cast<unsigned char>(c));
            }
        } else {
            out += sequence;
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace cc::platform
