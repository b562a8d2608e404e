// Prompts answered as automation tools answer them (Stream Deck buttons, xdotool scripts): the
// key is sent to the prompt's window. Every round must get its prompt, and the tool must be able
// to deliver the key's release too (the window is still there).
#include "e2e/PromptRounds.h"

#include <gtest/gtest.h>

using namespace cc::e2e;

TEST(PromptSentKeys, EveryRoundIsPromptedAndAnsweredByKeysSentToTheWindow)
{
    runPromptRounds(30, [](const HeadlessDesktop& desktop, const std::string& window, const std::string& key) {
        return desktop.sendKey(window, key);
    });
}
