#include "Platform/Linux/Services/StatusText.h"

#include "Platform/Log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace cc::platform::linux_backend {

namespace {

using nlohmann::json;

std::string stringAt(const json& object, const char* key, const std::string& otherwise = {})
{
    if (!object.is_object()) {
        return otherwise;
    }
    // Paths may hold line breaks and escape sequences: one line each, as in the log.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? escapedLogText(found->get<std::string>()) : otherwise;
}

const json& memberAt(const json& object, const char* key)
{
    static const json none;
    if (!object.is_object()) {
        return none;
    }
    const auto found = object.find(key);
    return found != object.end() ? *found : none;
}

// "label: none" or the label and one indented line per string of the array, and how many
// more `count` says there are.
void appendList(std::string& out, const char* label, const json& list, const json& count)
{
    std::vector<std::string> items;
    if (list.is_array()) {
        for (const auto& item : list) {
            if (item.is_string()) {
                items.push_back(escapedLogText(item.get<std::string>()));
            }
        }
    }
    const std::size_t total =
        count.is_number_unsigned() ? std::max(count.get<std::size_t>(), items.size()) : items.size();
    out += std::string(label) + ": " + (total == 0 ? "none" : std::to_string(total)) + "\n";
    for (const auto& item : items) {
        out += "  " + item + "\n";
    }
    if (total > items.size()) {
        out += "  … and " + std::to_string(total - items.size()) + " more\n";
    }
}

} // namespace

std::string localDateText(const std::string& utcDate)
{
    std::tm parts{};
    const char* end = ::strptime(utcDate.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') {
        return utcDate; // not a date of the report's form: shown as it came
    }
    const std::time_t seconds = ::timegm(&parts);
    ::tzset();
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return utcDate;
    }
    char buffer[64];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
        return utcDate;
    }
    return buffer;
}

std::string statusText(const json& report)
{
    std::string out = "Corvena Connect " + stringAt(report, "version", "(unknown version)") + "\n";

    const json& session = memberAt(report, "session");
    // Each DAW once, by the name the app knows it by (two windows of one DAW are one DAW).
    std::vector<std::string> names;
    if (const json& list = memberAt(session, "daws"); list.is_array()) {
        for (const auto& daw : list) {
            auto name = stringAt(daw, "name", "?");
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(std::move(name));
            }
        }
    }
    std::string daws;
    for (const auto& name : names) {
        daws += (daws.empty() ? "" : ", ") + name;
    }
    out += "DAW: " + (daws.empty() ? std::string("none running") : daws) + "\n";
    const std::string folder = stringAt(session, "folder");
    out +=
        "Session folder: " + (folder.empty() ? "none (" + stringAt(session, "reason", "unknown") + ")" : folder) + "\n";

    out += "Watched folders:";
    std::string folders;
    if (const json& list = memberAt(report, "watchedFolders"); list.is_array()) {
        for (const auto& entry : list) {
            const std::string mode = stringAt(entry, "mode", "live");
            const std::string reason = stringAt(entry, "reason");
            folders +=
                "\n  " + stringAt(entry, "path", "?") + " — " + mode + (reason.empty() ? "" : " (" + reason + ")");
        }
    }
    out += (folders.empty() ? " none" : folders) + "\n";

    appendList(out, "Waiting until finished", memberAt(report, "waitingForStability"),
               memberAt(report, "waitingForStabilityCount"));
    appendList(out, "Waiting in the prompt queue", memberAt(report, "promptQueue"),
               memberAt(report, "promptQueueCount"));
    if (memberAt(report, "promptShowing") == true) {
        out += "A prompt is open.\n";
        const json& shown = memberAt(report, "promptFile");
        if (shown.is_object()) {
            const std::string caution = stringAt(shown, "caution");
            out += "  " + stringAt(shown, "path", "?") + ": " + stringAt(shown, "summary", "?")
                + (caution.empty() ? "" : " (" + caution + ")") + "\n";
        }
    }

    const json& copy = memberAt(report, "lastCopy");
    if (copy.is_object()) {
        out += "Last copy: " + stringAt(copy, "source", "?") + " → " + stringAt(copy, "destination", "?") + ": "
            + stringAt(copy, "result", "?") + " (" + localDateText(stringAt(copy, "date", "?")) + ")\n";
    } else {
        out += "Last copy: none since the app started\n";
    }

    const json& update = memberAt(report, "updateCheck");
    const std::string lastDate = stringAt(update, "lastDate");
    const std::string result = stringAt(update, "result");
    out += "Update check: " + (lastDate.empty() ? std::string("never") : "last on " + localDateText(lastDate))
        + (result.empty() ? "" : ", " + result) + "\n";

    out += "Settings: " + stringAt(report, "settings", "unknown") + "\n";
    out += "Log: " + stringAt(report, "log", "unknown") + "\n";
    return out;
}

std::string statusJson(const json& report)
{
    const std::string text = report.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Every bidirectional control is two or three bytes long, and in JSON text only inside
        // a string, where an escape stands for the same character.
        const std::size_t length = static_cast<unsigned char>(text[i]) == 0xe2 ? 3 : 2;
        if (static_cast<unsigned char>(text[i]) >= 0xc0 && isBidiControl(std::string_view(text).substr(i, length))) {
            const auto b0 = static_cast<unsigned>(static_cast<unsigned char>(text[i]));
            const auto b1 = static_cast<unsigned>(static_cast<unsigned char>(text[i + 1]));
            const unsigned codePoint = length == 2 ? ((b0 & 0x1fU) << 6) | (b1 & 0x3fU)
                                                   : ((b0 & 0x0fU) << 12) | ((b1 & 0x3fU) << 6)
                    | (static_cast<unsigned>(static_cast<unsigned char>(text[i + 2])) & 0x3fU);
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", codePoint);
            out += escape;
            i += length;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

} // namespace cc::platform::linux_backend
