#include "Doubles/FakeWindows.h"

#include <gtest/gtest.h>

#include <map>

namespace cc::doubles {

using platform::ViewKind;
using platform::ViewNode;

namespace {

template <typename Visit>
void walk(const ViewNode& node, const Visit& visit)
{
    visit(node);
    for (const auto& child : node.children) {
        walk(child, visit);
    }
}

std::string upper(std::string text)
{
    for (auto& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool isControl(const ViewNode& node)
{
    return node.kind == ViewKind::button || node.kind == ViewKind::toggle;
}

} // namespace

const ViewNode* findNode(const ViewNode& root, const std::string& identifier)
{
    if (root.identifier == identifier) {
        return &root;
    }
    for (const auto& child : root.children) {
        if (const auto* found = findNode(child, identifier)) {
            return found;
        }
    }
    return nullptr;
}

std::string textOf(const ViewNode& root, const std::string& identifier)
{
    const auto* node = findNode(root, identifier);
    if (!node) {
        ADD_FAILURE() << "no node " << identifier;
        return {};
    }
    return node->text;
}

std::vector<std::string> readingOrder(const ViewNode& root)
{
    std::vector<std::string> texts;
    walk(root, [&texts](const ViewNode& node) {
        if (node.kind == ViewKind::text || isControl(node)) {
            const auto& shown = node.text.empty() ? node.accessibilityLabel : node.text;
            texts.push_back(node.uppercase ? upper(shown) : shown);
        }
    });
    return texts;
}

std::vector<std::string> rowIdentifiers(const ViewNode& root, const std::string& prefix)
{
    std::vector<std::string> rows;
    walk(root, [&](const ViewNode& node) {
        if (node.identifier.starts_with(prefix) && node.identifier.find('.', prefix.size()) == std::string::npos) {
            rows.push_back(node.identifier);
        }
    });
    return rows;
}

void press(const ViewNode& root, const std::string& identifier)
{
    const auto* node = findNode(root, identifier);
    if (!node || node->kind != ViewKind::button || !node->action) {
        ADD_FAILURE() << "no button " << identifier;
        return;
    }
    const auto action = node->action;
    action();
}

void flip(const ViewNode& root, const std::string& identifier, bool on)
{
    const auto* node = findNode(root, identifier);
    if (!node || node->kind != ViewKind::toggle || !node->onToggle) {
        ADD_FAILURE() << "no switch " << identifier;
        return;
    }
    const auto onToggle = node->onToggle;
    onToggle(on);
}

std::vector<std::string> controlsWithoutOwnIdentifier(const ViewNode& root)
{
    std::map<std::string, int> uses;
    walk(root, [&uses](const ViewNode& node) {
        if (!node.identifier.empty()) {
            ++uses[node.identifier];
        }
    });
    std::vector<std::string> faults;
    walk(root, [&](const ViewNode& node) {
        if (!isControl(node)) {
            return;
        }
        if (node.identifier.empty()) {
            faults.push_back("a control titled \"" + node.text + "\" has no identifier");
        } else if (uses[node.identifier] > 1) {
            faults.push_back(node.identifier + " is used more than once");
        }
    });
    return faults;
}

} // namespace cc::doubles
