// The preferences window with a destination folder on a share whose server stopped answering
// (a FUSE mount that never replies, so every stat inside it blocks): the window is drawn and
// redrawn at once, the other folders' states come in, and the hung one is shown as it was.
#include "CorvenaConnect/MenuBarFixture.h"
#include "Support/HungFuseMount.h"

#include <chrono>
#include <future>
#include <thread>

using namespace cc;
using namespace std::chrono_literals;
using cc::doubles::findNode;

namespace {

struct PreferencesHungShare : testing_menu::MenuBarFixture {};

TEST_F(PreferencesHungShare, AFolderOnAHungShareHoldsUpNoRedraw)
{
    const testsupport::HungFuseMount share(dir.path() / "share");
    if (!share.mounted()) {
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and the right to mount)";
    }
    const auto present = dir.makeDir("Stems").string();
    const CorvenaFolder hung{platform::Uuid::random(), "Masters", (share.path() / "Masters").string()};
    const CorvenaFolder gone{platform::Uuid::random(), "Gone", dir.str() + "/Gone"};
    const CorvenaFolder here{platform::Uuid::random(), "Stems", present};
    store.setCorvenaFolders({hung, gone, here});

    SessionTrackerObservable session(tracker, mainQueue);
    // The looks run as in the app: each on a thread of its own.
    PreferencesView view(
        {store, session, tracker, watcher, loginItem, user, shortcutSettings, application, mainQueue, home}, {});
    int redraws = 0;
    view.setChangeHandler([&redraws] { ++redraws; });

    // Drawn from another thread so that a stat in line fails the test instead of hanging it.
    const auto draw = [&view] {
        auto drawn = std::async(std::launch::async, [&view] { return view.body(); });
        if (drawn.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "drawing the window waited on the hung share";
            std::abort(); // the thread that draws cannot be stopped
        }
        return drawn.get();
    };
    auto tree = draw();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (findNode(tree, "folder." + gone.id.uuidString() + ".missing") == nullptr
           && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        mainQueue.runUntilIdle();
        tree = draw();
    }
    EXPECT_NE(findNode(tree, "folder." + gone.id.uuidString() + ".missing"), nullptr)
        << "the missing folder was never found missing";
    EXPECT_GE(redraws, 1) << "its answer redraws the window";
    EXPECT_EQ(findNode(tree, "folder." + here.id.uuidString() + ".missing"), nullptr);
    ASSERT_NE(findNode(tree, "folder." + hung.id.uuidString()), nullptr);
    EXPECT_EQ(findNode(tree, "folder." + hung.id.uuidString() + ".missing"), nullptr)
        << "a share that does not answer is not known to be gone";
}

} // namespace
