#pragma once

#include "Platform/Alert.h"
#include "Platform/OpenPanel.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cc::doubles {

// A user who answers each alert and open panel from a script, in order, and records what was
// shown. An answer may first run work (as a nested event loop would run queued main-queue
// jobs while the dialog is open). An alert or panel with no scripted answer fails the test and
// ends it there (by throwing `UnexpectedPrompt` through the code under test): answered on, code
// that prompts again and again would never end.
class ScriptedUser final : public platform::AlertPresenter, public platform::OpenPanelPresenter {
public:
    struct UnexpectedPrompt : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    struct AlertAnswer {
        std::string button; // title of the button pressed; "" for an unknown one
        long rawResponse = 0; // used when `button` is empty
        int selectItem = -1; // pop-up item to select, -1 to leave the default
        std::optional<std::string> text; // text to type into the field
        std::function<void()> whileOpen; // runs before the answer
    };
    struct PanelAnswer {
        std::vector<platform::FileUrl> choose; // empty: cancel
        std::function<void()> whileOpen;
        bool confirmWithoutSelection = false;
    };

    void answerAlert(AlertAnswer answer) { alertAnswers_.push_back(std::move(answer)); }
    void pressButton(const std::string& title) { answerAlert({title}); }
    void answerPanel(PanelAnswer answer) { panelAnswers_.push_back(std::move(answer)); }
    void choosePanel(std::vector<platform::FileUrl> urls) { answerPanel({std::move(urls)}); }
    void cancelPanel() { answerPanel({}); }

    platform::AlertResponse runModal(const platform::AlertContent& alert) override;
    platform::OpenPanelResult runModal(const platform::OpenPanelOptions& options) override;

    const std::vector<platform::AlertContent>& shownAlerts() const { return shownAlerts_; }
    const std::vector<platform::OpenPanelOptions>& shownPanels() const { return shownPanels_; }
    // The informative texts an open alert was changed to, in order.
    const std::vector<std::string>& informativeTextUpdates() const { return informativeTextUpdates_; }
    // The notes an open alert was changed to, in order.
    const std::vector<std::string>& noteUpdates() const { return noteUpdates_; }
    std::size_t unansweredAlerts() const { return alertAnswers_.size(); }
    std::size_t unansweredPanels() const { return panelAnswers_.size(); }

private:
    std::deque<AlertAnswer> alertAnswers_;
    std::deque<PanelAnswer> panelAnswers_;
    std::vector<platform::AlertContent> shownAlerts_;
    std::vector<platform::OpenPanelOptions> shownPanels_;
    std::vector<std::string> informativeTextUpdates_;
    std::vector<std::string> noteUpdates_;
};

} // namespace cc::doubles
