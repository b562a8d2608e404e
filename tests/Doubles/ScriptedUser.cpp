#include "Doubles/ScriptedUser.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cc::doubles {

platform::AlertResponse ScriptedUser::runModal(const platform::AlertContent& alert)
{
    shownAlerts_.push_back(alert);
    const platform::AlertContent shown = alert; // a nested alert may grow the record
    platform::AlertResponse response;
    if (const auto* popUp = std::get_if<platform::PopUpAccessory>(&shown.accessory)) {
        response.indexOfSelectedItem = popUp->items.empty() ? -1 : 0;
    }
    if (const auto* field = std::get_if<platform::TextFieldAccessory>(&shown.accessory)) {
        response.stringValue = field->stringValue;
    }
    if (alertAnswers_.empty()) {
        const std::string what = "unexpected alert \"" + shown.messageText + "\": \"" + shown.informativeText + "\"";
        ADD_FAILURE() << what;
        throw UnexpectedPrompt(what);
    }
    auto answer = std::move(alertAnswers_.front());
    alertAnswers_.pop_front();
    if (shown.updates) {
        shown.updates->listen([this](const std::string& text) { informativeTextUpdates_.push_back(text); });
        shown.updates->listenForNote([this](const std::string& text) { noteUpdates_.push_back(text); });
    }
    if (answer.whileOpen) {
        answer.whileOpen();
    }
    if (shown.updates) {
        shown.updates->listen(nullptr);
        shown.updates->listenForNote(nullptr);
    }
    if (answer.selectItem >= 0) {
        response.indexOfSelectedItem = answer.selectItem;
    }
    if (answer.text) {
        response.stringValue = *answer.text;
    }
    if (answer.button.empty()) {
        response.response = answer.rawResponse;
        return response;
    }
    const std::vector<std::string> buttons = shown.buttons.empty() ? std::vector<std::string>{"OK"} : shown.buttons;
    const auto it = std::find(buttons.begin(), buttons.end(), answer.button);
    if (it == buttons.end()) {
        ADD_FAILURE() << "alert \"" << shown.messageText << "\" has no button \"" << answer.button << "\"";
        return response;
    }
    response.response = platform::alertFirstButtonReturn + (it - buttons.begin());
    return response;
}

platform::OpenPanelResult ScriptedUser::runModal(const platform::OpenPanelOptions& options)
{
    shownPanels_.push_back(options);
    platform::OpenPanelResult result;
    if (panelAnswers_.empty()) {
        const std::string what = "unexpected open panel \"" + options.message + "\"";
        ADD_FAILURE() << what;
        throw UnexpectedPrompt(what);
    }
    auto answer = std::move(panelAnswers_.front());
    panelAnswers_.pop_front();
    if (answer.whileOpen) {
        answer.whileOpen();
    }
    if (!answer.choose.empty() || answer.confirmWithoutSelection) {
        result.response = platform::modalResponseOK;
        result.urls = std::move(answer.choose);
    }
    return result;
}

} // namespace cc::doubles
