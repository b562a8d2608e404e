#pragma once

#include <string>
#include <string_view>
#include <vector>

// Readers for the recent-projects files DAWs write, newest entry first. Plain functions over
// text, so they can be tested without the DAWs.
namespace cc {

// Ardour and Mixbus ("recent" in their configuration folder): a name line and a path line per
// session; the path is the session folder.
std::vector<std::string> ardourRecentSessions(std::string_view text);

// LMMS (~/.lmmsrc.xml): <recentfiles><file path="..."/>...</recentfiles>, XML-escaped.
std::vector<std::string> lmmsRecentProjects(std::string_view text);

} // namespace cc
