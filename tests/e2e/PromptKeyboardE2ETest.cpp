// Prompts answered from the keyboard (XTEST: typed into the focused window): each prompt answers
// Return and Escape when it opens right after another closed, and the key that closed one never
// answers the next.
#include "e2e/PromptRounds.h"

#include <gtest/gtest.h>

using namespace cc::e2e;

TEST(PromptKeyboard, EveryRoundIsPromptedAndAnsweredFromTheKeyboard)
{
    runPromptRounds(30, [](const HeadlessDesktop& desktop, const std::string& window, const std::string& key) {
        return desktop.pressKey(window, key);
    });
}
