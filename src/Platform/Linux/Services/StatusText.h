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

} // namespace cc::platform::linux_backend
