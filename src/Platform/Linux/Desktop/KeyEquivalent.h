#pragma once

#include <QKeySequence>

#include <string>

namespace cc::platform::linux_backend {

// A key equivalent as the components give it (one character, meant with the command
// modifier: "q", ",") as the key sequence this desktop uses for it: Ctrl with that key.
// Empty for an empty equivalent.
QKeySequence keySequenceForKeyEquivalent(const std::string& keyEquivalent);

} // namespace cc::platform::linux_backend
