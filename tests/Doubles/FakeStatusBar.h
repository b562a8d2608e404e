#pragma once

#include "Platform/StatusItem.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cc::doubles {

// A status bar whose items record their image and their menu's rows, as the panel would show
// them. `isAvailable` answers `available` (a desktop with a tray by default).
class FakeStatusBar final : public platform::StatusBar {
public:
    // One row of the menu as it stands; separators have no title.
    class Row final : public platform::MenuItem {
    public:
        void setTitle(const std::string& newTitle) override { title = newTitle; }
        void setAttributedTitle(const std::vector<platform::ColoredRun>& newRuns) override
        {
            runs = newRuns;
            title.clear();
            for (const auto& run : runs) {
                title += run.text;
            }
        }
        void setEnabled(bool value) override { enabled = value; }
        void setHidden(bool value) override { hidden = value; }

        bool separator = false;
        std::string title;
        std::vector<platform::ColoredRun> runs; // empty until an attributed title is set
        std::string keyEquivalent;
        platform::Job action;
        bool enabled = true;
        bool hidden = false;
    };

    class Menu final : public platform::Menu {
    public:
        platform::MenuItem& addItem(const std::string& title, const std::string& keyEquivalent,
                                    platform::Job action) override
        {
            auto& row = rows.emplace_back();
            row.title = title;
            row.keyEquivalent = keyEquivalent;
            row.action = std::move(action);
            return row;
        }
        void addSeparator() override { rows.emplace_back().separator = true; }
        void setWillOpenHandler(platform::Job handler) override { willOpen = std::move(handler); }

        // Opens the menu as the panel would: the handler runs first.
        const std::deque<Row>& open()
        {
            ++openings;
            if (willOpen) {
                willOpen();
            }
            return rows;
        }
        // Chooses the row with this title, as a click would (a copy of the action runs, since
        // the action may change the menu).
        void choose(const std::string& title)
        {
            for (const auto& row : rows) {
                if (!row.separator && row.title == title && row.enabled && !row.hidden && row.action) {
                    const auto action = row.action;
                    action();
                    return;
                }
            }
            ADD_FAILURE() << "no enabled row titled " << title;
        }

        std::deque<Row> rows; // stable addresses for the handles given out
        platform::Job willOpen;
        int openings = 0;
    };

    class Item final : public platform::StatusItem {
    public:
        explicit Item(bool canMakeSymbols) : canMakeSymbols_(canMakeSymbols) {}
        bool setSymbolImage(const std::string& name, const std::string& description) override
        {
            symbolName = name;
            accessibilityDescription = description;
            return canMakeSymbols_;
        }
        platform::Menu& menu() override { return menu_; }
        Menu& fakeMenu() { return menu_; }

        std::string symbolName;
        std::string accessibilityDescription;

    private:
        bool canMakeSymbols_;
        Menu menu_;
    };

    bool isAvailable() const override { return available; }
    void setAvailabilityHandler(platform::Job handler) override { availabilityChanged = std::move(handler); }
    // A tray appears or goes, as the desktop would tell.
    void becomeAvailable(bool value)
    {
        available = value;
        if (availabilityChanged) {
            availabilityChanged();
        }
    }
    platform::Job availabilityChanged;
    std::unique_ptr<platform::StatusItem> makeStatusItem() override
    {
        auto item = std::make_unique<Item>(canMakeSymbols);
        items.push_back(item.get());
        return item;
    }

    // The last item made (alive as long as its owner keeps it).
    Item& item() { return *items.back(); }

    bool available = true;
    bool canMakeSymbols = true;
    std::vector<Item*> items;
};

} // namespace cc::doubles
