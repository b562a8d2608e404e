#pragma once

#include "e2e/HeadlessDesktop.h"

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// How the rounds meet the app: extra environment (a desktop's name, a platform theme), and Space
// typed before the answer into every replace prompt and every other bounce prompt (the first
// is answered by Return alone), which must leave it open and copy nothing.
struct PromptRoundOptions {
    std::vector<std::pair<QString, QString>> environment;
    bool spaceFirst = false;
};
void runPromptRounds(int rounds, const AnswerKey& answer, const PromptRoundOptions& options);

} // namespace cc::e2e
