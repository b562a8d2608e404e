#include "CorvenaConnect/PreferencesView.h"

#include "CorvenaConnect/BounceWatcher.h"
#include "CorvenaConnect/SessionTracker.h"
#include "CorvenaConnect/SessionTrackerObservable.h"
#include "CorvenaConnect/SettingsStore.h"
#include "Platform/Portable/HomeDirectory.h"
#include "Platform/Platform.h"
#include "Platform/Portable/Utf8.h"

#include <filesystem>
#include <system_error>

namespace cc {

using platform::ButtonStyle;
using platform::Color;
using platform::Font;
using platform::ViewKind;
using platform::ViewNode;
using platform::Weight;

namespace {

// The platform's default padding, on all four sides.
constexpr double defaultPadding = -1;

ViewNode stack(ViewKind kind, std::string identifier, double spacing, std::vector<ViewNode> children)
{
    ViewNode node;
    node.kind = kind;
    node.identifier = std::move(identifier);
    node.spacing = spacing;
    node.children = std::move(children);
    return node;
}

ViewNode vstack(std::string identifier, double spacing, std::vector<ViewNode> children)
{
    return stack(ViewKind::vstack, std::move(identifier), spacing, std::move(children));
}

ViewNode hstack(std::string identifier, double spacing, std::vector<ViewNode> children)
{
    return stack(ViewKind::hstack, std::move(identifier), spacing, std::move(children));
}

ViewNode text(std::string identifier, std::string content, Font font, Color color = Color::primary,
              Weight weight = Weight::regular)
{
    ViewNode node;
    node.kind = ViewKind::text;
    node.identifier = std::move(identifier);
    node.text = std::move(content);
    node.font = font;
    node.color = color;
    node.weight = weight;
    return node;
}

// One line, shortened in the middle when too long.
ViewNode pathText(std::string identifier, std::string content, Color color)
{
    auto node = text(std::move(identifier), std::move(content), Font::caption, color);
    node.truncation = platform::Truncation::middle;
    return node;
}

ViewNode symbol(std::string identifier, std::string name, Color color)
{
    ViewNode node;
    node.kind = ViewKind::symbol;
    node.identifier = std::move(identifier);
    node.text = std::move(name);
    node.color = color;
    return node;
}

ViewNode button(std::string identifier, std::string title, ButtonStyle style, platform::Job action)
{
    ViewNode node;
    node.kind = ViewKind::button;
    node.identifier = std::move(identifier);
    node.text = std::move(title);
    node.buttonStyle = style;
    node.action = std::move(action);
    return node;
}

// A small bordered button, as "Choose…" and "Set Up Hotkey…" are.
ViewNode smallButton(std::string identifier, std::string title, platform::Job action)
{
    auto node = button(std::move(identifier), std::move(title), ButtonStyle::bordered, std::move(action));
    node.small = true;
    return node;
}

ViewNode spacer()
{
    ViewNode node;
    node.kind = ViewKind::spacer;
    return node;
}

ViewNode divider()
{
    ViewNode node;
    node.kind = ViewKind::divider;
    return node;
}

// A section's title: a symbol and a text, caption font, semibold, secondary colour, shown in
// upper case.
ViewNode sectionTitle(const std::string& section, std::string symbolName, std::string title)
{
    auto label = text(section + ".title", std::move(title), Font::caption, Color::secondary, Weight::semibold);
    label.uppercase = true;
    auto image = symbol(section + ".titleSymbol", std::move(symbolName), Color::secondary);
    image.font = Font::caption;
    return hstack(section + ".titleRow", 4, {std::move(image), std::move(label)});
}

ViewNode section(std::string identifier, double spacing, std::vector<ViewNode> children)
{
    auto node = vstack(std::move(identifier), spacing, std::move(children));
    node.padding = defaultPadding;
    return node;
}

// A section of a title, an explanation (caption font, secondary colour) and one control row.
ViewNode explainedSection(const std::string& identifier, const std::string& name, std::string symbolName,
                          std::string title, std::string explanation, ViewNode control)
{
    return section(identifier, 6,
                   {sectionTitle(identifier, std::move(symbolName), std::move(title)),
                    text(name + ".explanation", std::move(explanation), Font::caption, Color::secondary),
                    std::move(control)});
}

// Texts that name the desktop's own things: this desktop's words, and the original ones in a
// build for macOS.
#if defined(__APPLE__)
constexpr const char* headerCaption = "Automatically detects Pro Tools bounces and copies them to your Corvena folder.";
constexpr const char* projectsRootExplanation =
    "Used by \"Create Corvena Playlist\" (Finder → right-click → Services). Point this at your local Dropbox App "
    "Folder for Corvena — e.g. ~/Dropbox/Apps/Velmira. New playlist folders are created inside it.";
constexpr const char* quickCopyExplanation =
    "Select file(s) or a folder in Finder, then press your hotkey to copy any audio files straight to a Corvena "
    "folder — no session needed. Assign the key combo once in System Settings, then point a Stream Deck or "
    "SoundFlow button at the same combo.";
#else
constexpr const char* headerCaption =
    "Automatically detects bounces from your DAW and copies them to your Corvena folder.";
constexpr const char* projectsRootExplanation =
    "Used by \"Create Corvena Playlist\" (right-click in your file manager). Point this at your local Dropbox App "
    "Folder for Corvena — e.g. ~/Dropbox/Apps/Velmira. New playlist folders are created inside it.";
// Followed by the desktop's own sentence on the key.
constexpr const char* quickCopyExplanation =
    "Select file(s) or a folder in your file manager, then press your hotkey to copy any audio files straight to a "
    "Corvena folder — no session needed.";
#endif

} // namespace

PreferencesView::PreferencesView(Components components, Options options)
    : components_(std::move(components))
    , options_(options)
    , presence_(components_.mainQueue, &PreferencesView::fileExists, components_.startLook)
{
    const auto notice = liveness_.guard([this] { changed(); });
    components_.store.addObserver(notice);
    components_.session.addObserver(notice);
    launchAtLogin_ = components_.loginItem.isEnabled();
}

std::unique_ptr<PreferencesView> PreferencesView::makeShared(Options options)
{
    auto& installed = platform::current();
    return std::make_unique<PreferencesView>(
        Components{
            SettingsStore::shared(),
            SessionTrackerObservable::shared(),
            SessionTracker::shared(),
            BounceWatcher::shared(),
            *installed.loginItem,
            *installed.openPanels,
            *installed.keyboardShortcutSettings,
            *installed.application,
            *installed.mainQueue,
            platform::homeDirectory(),
        },
        options);
}

ViewNode PreferencesView::body()
{
    auto root = vstack("preferences", 0, {});
    root.fixedWidth = width;
    const auto add = [&root](ViewNode node) {
        if (!root.children.empty()) {
            root.children.push_back(divider());
        }
        root.children.push_back(std::move(node));
    };
    if (options_.noTray) {
        add(noTraySection());
    }
    add(header());
    add(sessionSection());
    add(corvenaFoldersSection());
    add(projectsRootSection());
    add(alwaysWatchSection());
    add(quickCopyHotkeySection());
    if (options_.noTray) {
        add(quitSection());
    }
    return root;
}

ViewNode PreferencesView::noTraySection()
{
    return section("noTraySection", 6,
                   {text("noTrayNotice",
                         "No tray was found on this desktop, so Corvena Connect shows this window instead of a "
                         "tray icon. To quit, press Ctrl+Q or use \"Quit Corvena Connect\" at the bottom of this "
                         "window.",
                         Font::callout)});
}

ViewNode PreferencesView::header()
{
    auto toggle = ViewNode{};
    toggle.kind = ViewKind::toggle;
    toggle.identifier = "launchAtLogin";
    toggle.text = "Launch at login";
    toggle.small = true;
    toggle.isOn = launchAtLogin_;
    toggle.onToggle = [this, alive = liveness_.watch()](bool on) {
        if (!alive.expired()) {
            setLaunchAtLogin(on);
        }
    };
    auto node = hstack("header", 0,
                       {vstack("header.lines", 4,
                               {text("header.title", "Corvena Connect", Font::headline),
                                text("header.subtitle", headerCaption, Font::caption, Color::secondary)}),
                        spacer(), std::move(toggle)});
    node.padding = defaultPadding;
    return node;
}

ViewNode PreferencesView::sessionSection()
{
    ViewNode row;
    if (const auto& folder = components_.session.currentSessionFolder()) {
        row = hstack("session", 6,
                     {symbol("session.symbol", "checkmark.circle.fill", Color::green),
                      vstack("session.lines", 0,
                             {text("session.name", platform::replacingInvalidUtf8(folder->lastPathComponent()),
                                   Font::callout, Color::primary, Weight::medium),
                              pathText("session.path", display(folder->path()), Color::secondary)})});
    } else {
        row = hstack("session", 6,
                     {symbol("session.symbol", "circle.dashed", Color::secondary),
                      text("session.none", "No session detected", Font::callout, Color::secondary)});
    }
    return section("sessionSection", 6, {sectionTitle("sessionSection", "waveform", "Active Session"), std::move(row)});
}

ViewNode PreferencesView::corvenaFoldersSection()
{
    auto add = button("addFolders", "+ Add", ButtonStyle::borderless, bound(&PreferencesView::addFolders));
    add.font = Font::caption;
    add.weight = Weight::semibold;
    add.color = Color::accent;

    std::vector<ViewNode> children;
    children.push_back(
        hstack("corvenaFoldersSection.header", 0,
               {sectionTitle("corvenaFoldersSection", "folder.fill", "Corvena Folders"), spacer(), std::move(add)}));

    const auto& folders = components_.store.corvenaFolders();
    if (folders.empty()) {
        auto empty =
            text("corvenaFolders.empty", "No folders configured — add a Corvena Dropbox folder to route bounces.",
                 Font::caption, Color::secondary);
        empty.verticalPadding = 4;
        children.push_back(std::move(empty));
    }
    for (const auto& folder : folders) {
        const auto id = "folder." + folder.id.uuidString();
        const auto known = missing_.find(folder.path);
        const bool missing = known != missing_.end() && known->second;
        // The answer comes only while `presence_`, and so this view, exists.
        presence_.look(folder.path, [this](const std::string& path, bool exists) {
            const auto [slot, first] = missing_.try_emplace(path, !exists);
            if (!first && slot->second == !exists) {
                return;
            }
            slot->second = !exists;
            // A path never looked at was drawn as present: only news is drawn again.
            if (!first || !exists) {
                changed();
            }
        });
        std::vector<ViewNode> lines{
            text(id + ".name", platform::replacingInvalidUtf8(folder.name), Font::callout, Color::primary,
                 Weight::medium),
            pathText(id + ".path", display(folder.path), missing ? Color::primary : Color::secondary),
        };
        if (missing) {
            lines.push_back(
                text(id + ".missing", "Folder not found — move it or remove it", Font::caption, Color::yellow));
        }
        auto remove =
            button(id + ".remove", "", ButtonStyle::borderless,
                   liveness_.guard([this, folderID = folder.id] { components_.store.removeFolder(folderID); }));
        remove.symbol = "minus.circle";
        remove.color = Color::secondary;
        remove.accessibilityLabel = "Remove " + platform::replacingInvalidUtf8(folder.name);

        auto row = hstack(id, 0,
                          {missing ? symbol(id + ".symbol", "folder.fill.badge.questionmark", Color::yellow)
                                   : symbol(id + ".symbol", "folder.fill.badge.plus", Color::accent),
                           vstack(id + ".lines", 2, std::move(lines)), spacer(), std::move(remove)});
        row.verticalPadding = 2;
        children.push_back(std::move(row));
    }
    return section("corvenaFoldersSection", 8, std::move(children));
}

ViewNode PreferencesView::projectsRootSection()
{
    return explainedSection("projectsRootSection", "projectsRoot", "folder.badge.gearshape", "Corvena Projects Root",
                            projectsRootExplanation,
                            pathRow("projectsRoot", components_.store.projectsRootPath(),
                                    "Not set — required for Create Corvena Playlist", "Choose projects root folder",
                                    bound(&PreferencesView::pickProjectsRoot),
                                    bound(&PreferencesView::clearProjectsRoot)));
}

ViewNode PreferencesView::alwaysWatchSection()
{
    return explainedSection("alwaysWatchSection", "alwaysWatch", "eye", "Always Watch Folder (optional)",
                            "For bounces exported outside the session folder — e.g. a shared Dropbox Masters folder.",
                            pathRow("alwaysWatch", components_.store.alwaysWatchPath(), "Not set",
                                    "Choose always-watch folder", bound(&PreferencesView::pickAlwaysWatchFolder),
                                    bound(&PreferencesView::clearAlwaysWatchFolder)));
}

ViewNode PreferencesView::quickCopyHotkeySection()
{
    std::string explanation = quickCopyExplanation;
    if (const auto sentence = components_.shortcutSettings.setUpSentence(); !sentence.empty()) {
        explanation += " " + sentence;
    }
    auto node = explainedSection(
        "quickCopyHotkeySection", "quickCopyHotkey", "keyboard", "Quick Copy Hotkey", std::move(explanation),
        smallButton("setUpHotkey", "Set Up Hotkey…", bound(&PreferencesView::openServicesShortcutsPane)));
    // The desktop's settings could not be opened: the command to bind, ready to copy.
    if (showsHotkeyCommand_) {
        auto command = text("quickCopyHotkey.command", components_.shortcutSettings.commandToBind(), Font::caption);
        command.selectable = true;
        command.accessibilityLabel = "Command to bind to a key";
        node.children.push_back(std::move(command));
    }
    return node;
}

ViewNode PreferencesView::quitSection()
{
    auto quit =
        smallButton("quit", "Quit Corvena Connect", liveness_.guard([this] { components_.application.terminate(); }));
    quit.keyEquivalent = "q";
    auto node = hstack("quitSection", 0, {spacer(), std::move(quit)});
    node.padding = defaultPadding;
    return node;
}

ViewNode PreferencesView::pathRow(const std::string& name, const std::optional<std::string>& path,
                                  const std::string& placeholder, const std::string& chooseName, platform::Job pick,
                                  platform::Job clear)
{
    std::vector<ViewNode> children;
    if (path) {
        children.push_back(pathText(name + ".path", display(*path), Color::primary));
        children.push_back(spacer());
        auto clearButton = button(name + ".clear", "Clear", ButtonStyle::borderless, std::move(clear));
        clearButton.font = Font::caption;
        clearButton.color = Color::secondary;
        children.push_back(std::move(clearButton));
    } else {
        children.push_back(text(name + ".placeholder", placeholder, Font::caption, Color::tertiary));
        children.push_back(spacer());
    }
    auto choose = smallButton(name + ".choose", "Choose…", std::move(pick));
    choose.accessibilityLabel = chooseName; // the two rows' buttons read alike
    children.push_back(std::move(choose));
    return hstack(name, 0, std::move(children));
}

void PreferencesView::setLaunchAtLogin(bool on)
{
    const bool done = on ? components_.loginItem.registerItem() : components_.loginItem.unregisterItem();
    // A change that could not be made puts the switch back where it was, without a word.
    launchAtLogin_ = done ? on : !on;
    changed();
}

void PreferencesView::addFolders()
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.allowsMultipleSelection = true;
    options.prompt = "Add to Corvena";
    options.title = "Choose Corvena Folders";
    options.directoryURL = platform::FileUrl::fromPath(components_.homeDirectory);
    const auto result = components_.openPanels.runModal(options);
    if (result.response != platform::modalResponseOK) {
        return;
    }
    // One assignment, and so one save, per folder; a folder already listed is added again.
    for (const auto& url : result.urls) {
        components_.store.addFolder({platform::Uuid::random(), url.lastPathComponent(), url.path()});
    }
}

namespace {

// A chooser of one folder with its own title, opening in `current` (the setting's present
// value), else in the home folder.
std::optional<platform::FileUrl> chooseFolder(platform::OpenPanelPresenter& panels, const std::string& prompt,
                                              const std::string& title, const std::optional<std::string>& current,
                                              const std::string& home)
{
    platform::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.allowsMultipleSelection = false;
    options.prompt = prompt;
    options.title = title;
    options.directoryURL = platform::FileUrl::fromPath(current && !current->empty() ? *current : home);
    const auto result = panels.runModal(options);
    if (result.response != platform::modalResponseOK) {
        return std::nullopt;
    }
    return result.url();
}

} // namespace

void PreferencesView::pickProjectsRoot()
{
    if (const auto url = chooseFolder(components_.openPanels, "Set as Projects Root", "Choose Projects Root Folder",
                                      components_.store.projectsRootPath(), components_.homeDirectory)) {
        components_.store.setProjectsRootPath(url->path());
    }
}

void PreferencesView::clearProjectsRoot()
{
    components_.store.setProjectsRootPath(std::nullopt);
}

void PreferencesView::pickAlwaysWatchFolder()
{
    if (const auto url = chooseFolder(components_.openPanels, "Watch This Folder", "Choose Always Watch Folder",
                                      components_.store.alwaysWatchPath(), components_.homeDirectory)) {
        components_.store.setAlwaysWatchPath(url->path());
        // Watching switches at once, with the tracker's own session folder.
        components_.watcher.update(components_.tracker.currentSessionFolder(), url->path(),
                                   components_.tracker.currentSessionDaw());
    }
}

void PreferencesView::clearAlwaysWatchFolder()
{
    components_.store.setAlwaysWatchPath(std::nullopt);
    components_.watcher.update(components_.tracker.currentSessionFolder(), std::nullopt,
                               components_.tracker.currentSessionDaw());
}

void PreferencesView::openServicesShortcutsPane()
{
    // Where the desktop's shortcut settings are not known, the window shows the command to bind
    // instead, so that the button always answers.
    if (!components_.shortcutSettings.open() && !components_.shortcutSettings.commandToBind().empty()
        && !showsHotkeyCommand_) {
        showsHotkeyCommand_ = true;
        changed();
    }
}

std::string PreferencesView::abbreviatingHome(const std::string& path, const std::string& home)
{
    std::string_view prefix = home;
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    if (!prefix.empty() && path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        return platform::replacingInvalidUtf8("~" + path.substr(prefix.size()));
    }
    return platform::replacingInvalidUtf8(path);
}

bool PreferencesView::fileExists(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

std::string PreferencesView::display(const std::string& path) const
{
    return abbreviatingHome(path, components_.homeDirectory);
}

platform::Job PreferencesView::bound(void (PreferencesView::*action)())
{
    // The tree's actions hold the view weakly: a tree kept past the view does nothing.
    return liveness_.guard([this, action] { (this->*action)(); });
}

void PreferencesView::changed()
{
    if (changeHandler_) {
        changeHandler_();
    }
}

} // namespace cc
