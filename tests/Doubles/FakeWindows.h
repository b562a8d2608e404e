#pragma once

#include "Platform/ViewTree.h"

#include <memory>
#include <string>
#include <vector>

namespace cc::doubles {

// A window that keeps the last tree it was given and what it was asked to do.
class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string windowTitle) : title(std::move(windowTitle)) {}

    void setContent(platform::ViewNode root) override
    {
        content = std::move(root);
        ++contentSets;
    }
    void center() override { ++centerings; }
    void makeKeyAndOrderFront() override
    {
        visible = true;
        ++frontings;
    }
    bool isVisible() const override { return visible; }
    void orderOut() override { visible = false; }

    // The title-bar button or Escape: the window only hides.
    void close() { visible = false; }

    std::string title;
    platform::ViewNode content;
    int contentSets = 0;
    int centerings = 0;
    int frontings = 0;
    bool visible = false;
};

// Makes fake windows; the windows stay owned by whoever asked for them.
class FakeWindowFactory final : public platform::WindowFactory {
public:
    std::unique_ptr<platform::Window> makeWindow(const std::string& title) override
    {
        auto window = std::make_unique<FakeWindow>(title);
        windows.push_back(window.get());
        return window;
    }
    FakeWindow& last() { return *windows.back(); }

    std::vector<FakeWindow*> windows;
};

// Reading a view tree as a user (or a screen reader) would.

// The node with this identifier, depth first; nullptr when there is none.
const platform::ViewNode* findNode(const platform::ViewNode& root, const std::string& identifier);
// The text of the node with this identifier; fails the test and answers "" when there is none.
std::string textOf(const platform::ViewNode& root, const std::string& identifier);
// Every text node's text and every control's title or label, in reading order, as shown
// (upper-cased where the node says so).
std::vector<std::string> readingOrder(const platform::ViewNode& root);
// Identifiers of the nodes whose identifier starts with `prefix` and has no further ".", in
// tree order (the folder rows: prefix "folder.").
std::vector<std::string> rowIdentifiers(const platform::ViewNode& root, const std::string& prefix);
// Presses the button with this identifier (a copy of its action runs, as the action may
// replace the tree); fails the test when there is none.
void press(const platform::ViewNode& root, const std::string& identifier);
// Moves the switch with this identifier to `on`; fails the test when there is none.
void flip(const platform::ViewNode& root, const std::string& identifier, bool on);
// Buttons and switches without an identifier, or sharing one; empty when every control has
// an identifier of its own.
std::vector<std::string> controlsWithoutOwnIdentifier(const platform::ViewNode& root);

} // namespace cc::doubles
