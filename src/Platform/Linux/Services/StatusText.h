#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace cc::platform::linux_backend {

// The running app's status report (the object a status request is answered with) as lines
// for a person. Members that are missing or of another type are left out.
std::string statusText(const nlohmann::json& report);
// The report as one line of JSON for a script, with bidirectional controls written as
// \u escapes (the same text once parsed, but never shown reversed where it is printed).
std::string statusJson(const nlohmann::json& report);

// A date of the report ("2026-01-31T12:00:00Z", UTC) in the user's local time with its zone
// ("2026-01-31 13:00:00 CET"); anything else as it is.
std::string localDateText(const std::string& utcDate);

} // namespace cc::platform::linux_backend
