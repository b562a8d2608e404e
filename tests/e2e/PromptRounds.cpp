#include "e2e/PromptRounds.h"

#include "e2e/AppProcess.h"
#include "Support/TempDir.h"
#include "Support/NotificationRecorder.h"
#include "Support/QtEventLoop.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace cc::e2e {

namespace {

constexpr const char* title = "Corvena Connect";

// Distinct content and size for every round: the app prompts again for a name only when its
// size changed.
std::string roundContent(int round)
{
    std::string bytes(static_cast<std::size_t>(64 + round * 4) * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(round) * 7 + i / 4096) & 0xFF);
    }
    return bytes;
}

void writeWhole(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool isOpen(const HeadlessDesktop& desktop, const std::string& window)
{
    const auto open = desktop.windowsTitled(title);
    return std::find(open.begin(), open.end(), window) != open.end();
}

// Answers the prompt with `key` and waits until it is gone; false (with a failure added) when
// either does not happen. With `spaceFirst`, Space goes to the prompt before and must leave it
// open.
bool answerPrompt(const HeadlessDesktop& desktop, const AnswerKey& answer, const std::string& key,
                  const std::string& what, const std::optional<std::string>& prompt, bool spaceFirst = false)
{
    if (!prompt) {
        ADD_FAILURE() << "no " << what;
        return false;
    }
    if (spaceFirst) {
        if (!answer(desktop, *prompt, "space")) {
            ADD_FAILURE() << "Space could not be delivered to the " << what;
            return false;
        }
        // Space may open the destination list: Escape closes it again and leaves the prompt;
        // then Space must have answered nothing. A prompt answered by Space closes within the
        // wait; a list left open would take the answer below, which then does not close the prompt.
        if (testsupport::waitUntil([&] { return !isOpen(desktop, *prompt); }, 1s)) {
            ADD_FAILURE() << "Space answered the " << what;
            return false;
        }
    }
    if (!answer(desktop, *prompt, key)) {
        ADD_FAILURE() << key << " could not be delivered to the " << what;
        return false;
    }
    const bool gone = testsupport::waitUntil([&] { return !isOpen(desktop, *prompt); }, 10s);
    if (!gone) {
        ADD_FAILURE() << "the " << what << " stayed open after " << key;
        return false;
    }
    return true;
}

} // namespace

void runPromptRounds(int rounds, const AnswerKey& answer)
{
    runPromptRounds(rounds, answer, {});
}

void runPromptRounds(int rounds, const AnswerKey& answer, const PromptRoundOptions& options)
{
    HeadlessDesktop desktop;
    ASSERT_TRUE(desktop.isReady()) << desktop.error();
    for (const auto& [name, value] : options.environment) {
        desktop.setEnvironment(name, value);
    }
    testsupport::NotificationRecorder recorder(desktop.busAddress());
    ASSERT_TRUE(recorder.isRegistered());

    const auto watched = desktop.home().makeDir("Music/Exports");
    const auto masters = desktop.home().makeDir("Masters");
    desktop.writeSettings({.folders = {{"Masters", masters}}, .alwaysWatch = watched});

    auto app = desktop.launchApp();
    ASSERT_TRUE(waitUntilWatching(*app, watched, 20s)) << "the app never watched the always-watch folder";

    std::map<std::string, std::string> expected; // what each copy in Masters must hold
    std::size_t copies = 0;
    int replacePrompts = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const std::string name = round % 3 == 2 ? "Take " + std::to_string(round) + ".wav" : "Song.wav";
        const bool exists = expected.count(name) != 0;
        // Other tests' stand-in DAWs are kept away by the test's resource lock (tests/CMakeLists.txt).
        const std::string content = roundContent(round);
        writeWhole(watched / name, content);
        std::optional<std::string> prompt;
        testsupport::waitUntil(
            [&] {
                const auto open = desktop.windowsTitled(title);
                if (!open.empty()) {
                    prompt = open.back();
                }
                return prompt.has_value();
            },
            15s);
        ASSERT_TRUE(
            answerPrompt(desktop, answer, "Return", "bounce prompt", prompt, options.spaceFirst && round % 2 == 1));
        bool copied = true;
        if (exists) {
            const bool cancel = replacePrompts++ % 4 == 3;
            ASSERT_TRUE(answerPrompt(desktop, answer, cancel ? "Escape" : "Return", "replace prompt",
                                     desktop.waitForWindow(title, 15s), options.spaceFirst));
            copied = !cancel;
        }
        if (copied) {
            expected[name] = content;
            ++copies;
            const auto copy = masters / name;
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return std::filesystem::exists(copy) && testsupport::readFile(copy) == content; }, 15s))
                << name << " was not copied";
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.notifications().size() >= copies; }, 10s));
        ASSERT_EQ(recorder.notifications().size(), copies) << "a copy was made that was not asked for";
    }
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(testsupport::readFile(masters / name), content) << name;
    }

    stopProcess(*app);
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

} // namespace cc::e2e
