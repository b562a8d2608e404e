#pragma once

#include "e2e/HeadlessDesktop.h"

#include <functional>
#include <string>

namespace cc::e2e {

// Answers a prompt window with a key ("Return", "Escape"); false when the key could not be
// delivered.
using AnswerKey = std::function<bool(const HeadlessDesktop&, const std::string& windowId, const std::string& key)>;

// Runs the app in a fresh desktop with an always-watch folder and one destination, and goes
// through `rounds` bounces in turn: a bounce copied, the same name written again (the replace
// prompt follows the bounce prompt; every fourth time it is answered with Escape), a new name.
// Every prompt is answered with `answer`. Fails the test when a round gets no prompt, a prompt
// does not close on its key, or the files and announcements differ from the answers given.
void runPromptRounds(int rounds, const AnswerKey& answer);

} // namespace cc::e2e
