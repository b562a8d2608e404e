#include "Platform/Linux/Services/FileManagerActions.h"

#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"
#include "Platform/Linux/Services/OwnEntries.h"
#include "Platform/Linux/XdgFiles.h"
#include "Platform/Log.h"
#include "Platform/Platform.h"
#include "Platform/Portable/RegularFile.h"
#include "Platform/Portable/Uuid.h"
#include "Platform/Portable/XmlText.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <variant>
#include <string_view>
#include <system_error>

namespace cc::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

constexpr const char* addTitle = "Add to Corvena";
constexpr const char* playlistTitle = "Create Corvena Playlist";
// The app icon as the package installs it in the icon theme.
constexpr const char* iconName = "com.corvena.CorvenaConnect";
constexpr const char* helperName = "corvena-connect-service";
// The accelerator for "Add to Corvena" where the file manager keeps one: C for Corvena, with
// modifiers the file managers leave free.
constexpr const char* nautilusAccelerator = "<Control><Alt>c";
constexpr const char* thunarAccelerator = "<Primary><Alt>c";
// Files the user edits are read only up to this size; a bigger one is left alone.
constexpr std::size_t maxUserFileSize = 8 * 1024 * 1024;

struct Action {
    const char* id; // names its files and its Thunar unique-id
    const char* verb; // the helper's verb
    const char* title; // the menu entry
    const char* comment;
};
constexpr Action actions[] = {
    {"add-to", "add-to", addTitle, "Queue the audio files for the Corvena destination prompt"},
    {"create-playlist", "create-playlist", playlistTitle, "Make a Corvena project folder from the audio files"},
};

std::string thunarId(const Action& action)
{
    return std::string("corvena-connect-") + action.id;
}

// As GLib escapes markup, so that Thunar writing the file back gives the same bytes.
std::string xmlEscaped(std::string_view text)
{
    return markupEscaped(text, EscapedQuotes::both);
}

// The app's icon for the entries: its name in the icon theme where the theme has it (as the
// package installs it), else the icon file beside the helper (a build tree, an unpacked copy),
// else the name still.
std::string actionIcon(const fs::path& helper, const FileManagerFolders& folders)
{
    std::vector<fs::path> dataFolders{folders.dataHome};
    dataFolders.insert(dataFolders.end(), folders.dataDirs.begin(), folders.dataDirs.end());
    std::error_code error;
    for (const auto& folder : dataFolders) {
        if (folder.empty()) {
            continue;
        }
        for (const char* size :
             {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512", "scalable"}) {
            for (const char* extension : {".png", ".svg"}) {
                if (fs::exists(folder / "icons/hicolor" / size / "apps" / (std::string(iconName) + extension), error)) {
                    return iconName;
                }
            }
        }
        if (fs::exists(folder / "pixmaps" / (std::string(iconName) + ".png"), error)) {
            return iconName;
        }
    }
    const fs::path beside = (helper.parent_path() / "../share/corvena-connect/AppIcon.png").lexically_normal();
    if (helper.is_absolute() && fs::is_regular_file(beside, error)) {
        return beside.string();
    }
    return iconName;
}

bool anyHolds(const std::vector<fs::path>& folders, const char* name)
{
    std::error_code error;
    for (const auto& folder : folders) {
        if (fs::exists(folder / name, error)) {
            return true;
        }
    }
    return false;
}

// Whether Caja lists custom actions (the caja-actions extension is installed).
bool cajaActionsInstalled(const FileManagerFolders& folders)
{
    return anyHolds(folders.cajaExtensionDirs, "libcaja-actions-menu.so");
}

// Whether the file managers load extensions written in Python (thunarx-python, python3-caja).
// thunarx-python does not bring the introspection data of Thunar's library
// (gir1.2-thunarx-3.0), without which no extension of it loads: that is looked for beside it.
bool thunarPythonInstalled(const FileManagerFolders& folders)
{
    std::error_code error;
    for (const auto& folder : folders.thunarExtensionDirs) {
        if (fs::exists(folder / "thunarx-python.so", error)
            && fs::exists(folder.parent_path() / "girepository-1.0/Thunarx-3.0.typelib", error)) {
            return true;
        }
    }
    return false;
}
bool cajaPythonInstalled(const FileManagerFolders& folders)
{
    return anyHolds(folders.cajaExtensionDirs, "libcaja-python.so");
}

// A Python bytes literal holding `bytes` as they are: printable ASCII as itself, every other
// byte, '"' and '\\' escaped.
std::string pythonBytesLiteral(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "b\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
            continue;
        }
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    return out + "\"";
}

// How one file manager's Python binding is spoken.
struct PythonBinding {
    const char* module; // the GObject introspection namespace
    const char* version;
    const char* tooltipKey; // the MenuItem property for the tooltip
    // The methods giving the items for selected files, and for the folder shown (empty: none).
    const char* fileItems;
    const char* folderItems;
    // The prefix of an item's name: Thunar binds a key to an item through its name
    // ("<Actions>/ThunarActions/NAME"), so our item takes the name the custom action had, and
    // the key the user has for it stays.
    const char* namePrefix;
};
constexpr PythonBinding thunarBinding{"Thunarx",
                                      "3.0",
                                      "tooltip",
                                      "get_file_menu_items(self, window, files)",
                                      "get_folder_menu_items(self, window, folder)",
                                      "uca-action-corvena-connect-"};
constexpr PythonBinding cajaBinding{
    "Caja", "2.0", "tip", "get_file_items(self, window, files)", "", "corvena-connect-"};

// A file-manager extension with both entries, each handing the selected files' URIs to the
// helper on its standard input (one NUL byte after each). The input is a nameless file written
// before the helper starts, and the helper is reaped from the file manager's main loop: the file
// manager never waits for it (its call lasts until the user has answered the prompt), and no
// Python thread is needed (the file managers run Python only while they call into it).
std::string pythonExtension(const PythonBinding& binding, const fs::path& helper, const std::string& icon)
{
    std::string entries;
    for (const auto& action : actions) {
        entries += std::string("    (\"") + action.id + "\", \"" + action.verb + "\", \"" + action.title + "\", \""
            + action.comment + "\"),\n";
    }
    std::string out = std::string("# Corvena Connect: \"") + addTitle + "\" and \"" + playlistTitle
        + "\" for the selected files and folders.\n" + "# Written by Corvena Connect when it starts.\n"
        + "import os\nimport subprocess\nimport sys\nimport tempfile\n\nimport gi\n\n" + "gi.require_version(\""
        + binding.module + "\", \"" + binding.version + "\")\n" + "from gi.repository import GLib, GObject, "
        + binding.module + "  # noqa: E402\n\n" + "HELPER = os.fsdecode(" + pythonBytesLiteral(helper.string()) + ")\n"
        + "ICON = os.fsdecode(" + pythonBytesLiteral(icon) + ")\n" + "ENTRIES = (\n" + entries + ")\n\n\n"
        + "def hand_over(verb, uris):\n" + "    try:\n" + "        with tempfile.TemporaryFile() as selection:\n"
        + "            for uri in uris:\n"
        + "                selection.write(uri.encode(\"utf-8\", \"surrogateescape\") + b\"\\0\")\n"
        + "            selection.seek(0)\n"
        + "            helper = subprocess.Popen([HELPER, verb, \"--from-stdin\"], stdin=selection,\n"
        + "                                      stdout=subprocess.DEVNULL, cwd=\"/\", start_new_session=True)\n"
        + "        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, helper.pid, lambda *_: None)\n"
        + "    except OSError as error:\n"
        + "        print(\"Corvena Connect: \" + HELPER + \" did not start: \" + str(error), file=sys.stderr)\n\n\n"
        + "def menu_items(files):\n" + "    uris = [info.get_uri() for info in files]\n" + "    if not uris:\n"
        + "        return []\n" + "    items = []\n" + "    for name, verb, title, comment in ENTRIES:\n"
        + "        item = " + binding.module + ".MenuItem(name=\"" + binding.namePrefix + "\" + name, label=title, "
        + binding.tooltipKey + "=comment, icon=ICON)\n"
        + "        item.connect(\"activate\", lambda _item, verb=verb: hand_over(verb, uris))\n"
        + "        items.append(item)\n" + "    return items\n\n\n" + "class CorvenaConnectEntries(GObject.GObject, "
        + binding.module + ".MenuProvider):\n" + "    def " + binding.fileItems + ":\n"
        + "        return menu_items(files)\n";
    if (*binding.folderItems != '\0') {
        out += std::string("\n    def ") + binding.folderItems + ":\n" + "        return menu_items([folder])\n";
    }
    return out;
}

// The helper as the first word of a Nemo, Caja or Thunar command line.
std::string shellCommandHelper(const fs::path& helper)
{
    return percentsDoubled(shellQuoted(helper.string()));
}

std::string dolphinServiceMenu(const fs::path& helper, const std::string& icon)
{
    std::string out = "[Desktop Entry]\n"
                      "Type=Service\n"
                      "MimeType=all/all;\n"
                      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                      "Actions=";
    for (const auto& action : actions) {
        out += std::string(action.id) + ";";
    }
    out += "\n";
    for (const auto& action : actions) {
        out += std::string("\n[Desktop Action ") + action.id + "]\n" + "Name=" + action.title + "\n" + "Icon=" + icon
            + "\n" + "Exec=" + desktopExecArgument(helper.string()) + " " + action.verb + " %F\n";
    }
    return out;
}

// Nemo puts each selected path into the line as it is and splits it by shell rules, which a
// line break in a name does not survive; a URI holds no byte those rules read ('"', '\', '`',
// spaces and line breaks are escaped), so each arrives whole in the double quotes asked for.
std::string nemoAction(const fs::path& helper, const Action& action)
{
    return std::string("[Nemo Action]\n") + "Active=true\n" + "Name=" + action.title + "\n"
        + "Comment=" + action.comment + "\n" + "Exec=" + keyFileString(shellCommandHelper(helper)) + " " + action.verb
        + " %U\n" + "Quote=double\n" + "Icon-Name=" + iconName + "\n" + "Selection=notnone\n" + "Extensions=any;\n";
}

// Read by caja-actions and by PCManFM's libfm, which labels the entry with its Tooltip: both
// carry the entry's name.
std::string cajaAction(const fs::path& helper, const Action& action, const std::string& icon)
{
    return std::string("[Desktop Entry]\n") + "Type=Action\n" + "Name=" + action.title + "\n"
        + "ToolbarLabel=" + action.title + "\n" + "Tooltip=" + action.title + "\n" + "Icon=" + icon + "\n"
        + "Profiles=main;\n" + "\n[X-Action-Profile main]\n" + "Name=" + action.title + "\n"
        + "Exec=" + keyFileString(shellCommandHelper(helper)) + " " + action.verb + " %F\n" + "MimeTypes=all/all;\n"
        + "SelectionCount=>0\n";
}

// Nautilus and Caja run a script in the folder they show and pass the selected files as its
// arguments, but mangle them on the way ("100%.wav" arrives as "100wav"), and their list of
// selected paths (<PREFIX>_SCRIPT_SELECTED_FILE_PATHS, one a line) cannot tell a line break in
// a name from the end of a line. Their list of selected URIs (<PREFIX>_SCRIPT_SELECTED_URIS,
// one a line) can: a URI escapes "%", line breaks and every other byte that could be misread,
// and the helper turns each back into its path. It is split on line breaks only, with no
// globbing; the arguments serve only when there is no such list (the script run by hand).
std::string selectionScript(const fs::path& helper, const Action& action, const std::string& variablePrefix)
{
    return std::string("#!/bin/sh\n") + "# Corvena Connect: \"" + action.title
        + "\" for the selected files and folders.\n" + "# Written by Corvena Connect when it starts.\n"
        + "helper=" + shellQuoted(helper.string()) + "\n" + "uris=$" + variablePrefix + "_SCRIPT_SELECTED_URIS\n"
        + "if [ -n \"$uris\" ]; then\n" + "    IFS='\n'\n" // a line break alone
        + "    set -f\n" + "    exec \"$helper\" " + action.verb + " $uris\n" + "fi\n" + "exec \"$helper\" "
        + action.verb + " \"$@\"\n";
}

// In the order and form Thunar itself writes an action, so that its own rewrite keeps ours as is.
std::string thunarAction(const fs::path& helper, const Action& action, const std::string& icon)
{
    return std::string("<action>\n") + "\t<icon>" + xmlEscaped(icon) + "</icon>\n" + "\t<name>"
        + xmlEscaped(action.title) + "</name>\n" + "\t<submenu></submenu>\n" + "\t<unique-id>" + thunarId(action)
        + "</unique-id>\n" + "\t<command>" + xmlEscaped(shellCommandHelper(helper) + " " + action.verb + " %F")
        + "</command>\n" + "\t<description>" + xmlEscaped(action.comment) + "</description>\n" + "\t<range>*</range>\n"
        + "\t<patterns>*</patterns>\n" + "\t<directories/>\n" + "\t<audio-files/>\n" + "\t<image-files/>\n"
        + "\t<other-files/>\n" + "\t<text-files/>\n" + "\t<video-files/>\n" + "</action>\n";
}

std::string digest(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// What the app wrote, by file and entry ("" for a file written whole): the digest of its content.
using Records = std::map<std::pair<std::string, std::string>, std::string>;

// The record this writes nests three deep ({"written": [{...}]}); far deeper is not it.
constexpr int maxStateDepth = 16;

// Whether `text` nests arrays and objects at most `limit` deep, told without parsing (the
// parser allocates for every level before it could refuse one).
bool nestsAtMost(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// The records, or why the state file that is there is not one this can read.
std::variant<Records, std::string> loadRecords(const fs::path& statePath)
{
    Records records;
    if (statePath.empty()) {
        return records;
    }
    struct stat item {};
    if (::lstat(statePath.c_str(), &item) != 0) {
        return records;
    }
    if (!S_ISREG(item.st_mode) && !S_ISLNK(item.st_mode)) {
        return std::string(S_ISDIR(item.st_mode) ? "a folder is in its place" : "it is not a regular file");
    }
    if (userFileTarget(statePath).kind != UserFileTarget::Kind::regular) {
        return std::string("it is a link to a file that is not the user's");
    }
    if (::stat(statePath.c_str(), &item) == 0 && item.st_size > static_cast<off_t>(maxUserFileSize)) {
        return "it is larger than " + std::to_string(maxUserFileSize >> 20) + " MB";
    }
    const auto content = readRegularFile(statePath, maxUserFileSize);
    if (!content) {
        return std::string("it cannot be read");
    }
    if (!nestsAtMost(*content, maxStateDepth)) {
        return std::string("it is nested too deep");
    }
    const auto json = nlohmann::json::parse(*content, nullptr, false);
    if (!json.is_object() || !json.contains("written") || !json["written"].is_array()) {
        return std::string("it is not a record of entries");
    }
    for (const auto& record : json["written"]) {
        if (!record.is_object() || !record.contains("file") || !record["file"].is_string() || !record.contains("entry")
            || !record["entry"].is_string() || !record.contains("sha256") || !record["sha256"].is_string()) {
            return std::string("it is not a record of entries");
        }
        records[{record["file"].get<std::string>(), record["entry"].get<std::string>()}] =
            record["sha256"].get<std::string>();
    }
    return records;
}

// Moves the unreadable state file aside, beside itself, under a name that tells when.
fs::path keepAside(const fs::path& statePath)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const std::string base = statePath.string() + ".unreadable-" + stamp;
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, statePath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

void saveRecords(const fs::path& statePath, const Records& records)
{
    nlohmann::json written = nlohmann::json::array();
    for (const auto& [key, sha] : records) {
        written.push_back({{"file", key.first}, {"entry", key.second}, {"sha256", sha}});
    }
    const nlohmann::json json = {{"written", written}};
    const std::string content = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (readRegularFile(statePath, maxUserFileSize) == content) {
        return;
    }
    // The folder is made, private, only where it is missing. One that is there (or a link to a
    // folder the user shares on purpose) keeps its permissions: a mode is never changed through
    // a link.
    const fs::path folder = statePath.parent_path();
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
    writeFileAtomically(statePath, content, 0600);
}

mode_t modeOf(const fs::path& path, mode_t fallback)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : fallback;
}

bool writeTo(const UserFileTarget& target, const std::string& content, mode_t mode)
{
    std::error_code error;
    if (target.kind == UserFileTarget::Kind::absent) {
        fs::create_directories(target.path.parent_path(), error);
    }
    return writeFileAtomically(target.path, content, mode);
}

bool existsInAny(const std::vector<fs::path>& folders, const fs::path& relative)
{
    std::error_code error;
    for (const auto& folder : folders) {
        if (fs::exists(folder / relative, error)) {
            return true;
        }
    }
    return false;
}

// One of our entries in a merged file: its id, what to write, and its canonical text.
struct WantedEntry {
    std::string id;
    std::string content;
    std::string canonical;
    bool keyOnly = false; // an accelerator: not written where the key is taken
    // Not wanted (another route of the same file manager serves): taken out when it is still as
    // the app wrote it, never written.
    bool withdrawn = false;
};

// A file the user edits, with our entries merged into it.
struct MergedFile {
    fs::path path;
    // Where the file manager reads it from when the user has none: then ours join that one.
    fs::path systemRelative;
    std::vector<WantedEntry> wanted;
    // An entry of ours found changed that no record explains was written by an earlier version
    // of the app (Thunar actions carry our unique-ids), so it is brought up to date.
    bool adoptUnrecorded = false;
    std::optional<FoundEntries> (*found)(std::string_view, const std::vector<std::string>&);
    std::string (*merged)(std::string_view, const std::vector<OwnEntry>&);
    bool (*keyTaken)(std::string_view, std::string_view, const std::vector<std::string>&);
    // For a file the file manager writes back whole from the copy it read at its start (Thunar's
    // accels.scm): whether `current` is such a dump, and whether it names an entry at all. An
    // entry of ours that the file manager has not read yet is absent from its dump without the
    // user's doing: see `installMerged`.
    bool (*ownerDump)(std::string_view) = nullptr;
    bool (*mentioned)(std::string_view, std::string_view) = nullptr;
};

// The record, beside an entry's own, of an entry written into a file that its file manager
// writes back whole: the digest of the whole file as the app wrote it and when it wrote the
// entry ("DIGEST SECONDS"), kept until the file manager is seen to have read the entry.
std::string unreadMark(const std::string& id)
{
    return id + "#unread";
}

std::string unreadValue(const std::string& fileDigest, std::time_t written)
{
    return fileDigest + " " + std::to_string(written);
}

std::string unreadDigest(const std::string& value)
{
    return value.substr(0, value.find(' '));
}

std::optional<std::time_t> unreadTime(const std::string& value)
{
    const auto space = value.find(' ');
    if (space == std::string::npos) {
        return std::nullopt;
    }
    try {
        return static_cast<std::time_t>(std::stoll(value.substr(space + 1)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FoundEntries> nautilusFound(std::string_view current, const std::vector<std::string>& ids)
{
    return nautilusAcceleratorsFound(current, ids);
}

class Installer {
public:
    Installer(const FileManagerFolders& folders, Records old, const FileManagerStarts& startedSince)
        : folders_(folders), old_(std::move(old)), startedSince_(startedSince)
    {
    }

    void installWhole(const ActionFile& file)
    {
        const std::pair<std::string, std::string> key{file.path.string(), ""};
        if (!file.systemRelative.empty() && existsInAny(folders_.dataDirs, file.systemRelative)) {
            return; // the package's copy serves; a record of an earlier copy is dropped
        }
        const auto target = userFileTarget(file.path);
        const auto record = old_.find(key);
        const auto keepRecord = [&] {
            if (record != old_.end()) {
                records_[key] = record->second;
            }
        };
        const mode_t mode = file.executable ? 0755 : 0644;
        if (target.kind == UserFileTarget::Kind::refused) {
            return keepRecord();
        }
        if (target.kind == UserFileTarget::Kind::absent) {
            if (record != old_.end() || file.withdrawn) {
                return keepRecord(); // removed by the user, or not wanted
            }
            return write(key, target, file.content, mode, file.path);
        }
        const auto current = readRegularFile(target.path, maxUserFileSize);
        if (!current) {
            return keepRecord();
        }
        const bool ours = *current == file.content
            || (record != old_.end() ? digest(*current) == record->second
                                     : current->find(helperName) != std::string::npos);
        if (!ours) {
            return keepRecord(); // changed by the user, or not ours
        }
        if (file.withdrawn) {
            if (*current != file.content && (record == old_.end() || digest(*current) != record->second)) {
                return keepRecord(); // not known to be ours byte for byte: left alone
            }
            // Ours as written, and no longer wanted: taken away (the record goes with it, so
            // that the file is written again should it be wanted again).
            std::error_code error;
            if (target.path == file.path && fs::remove(target.path, error)) {
                written_.push_back(file.path);
            } else {
                keepRecord();
            }
            return;
        }
        if (*current == file.content && modeOf(target.path, mode) == mode) {
            records_[key] = digest(file.content);
            return;
        }
        write(key, target, file.content, mode, file.path);
    }

    void installMerged(const MergedFile& file)
    {
        std::vector<std::string> ids;
        for (const auto& entry : file.wanted) {
            ids.push_back(entry.id);
        }
        const auto keepRecords = [&] {
            for (const auto& id : ids) {
                for (const auto& name : {id, unreadMark(id)}) {
                    const auto record = old_.find({file.path.string(), name});
                    if (record != old_.end()) {
                        records_[record->first] = record->second;
                    }
                }
            }
        };
        const auto target = userFileTarget(file.path);
        if (target.kind == UserFileTarget::Kind::refused) {
            return keepRecords();
        }
        std::optional<std::string> current;
        if (target.kind == UserFileTarget::Kind::absent) {
            current = seedOf(file);
        } else {
            current = readRegularFile(target.path, maxUserFileSize);
        }
        const auto found = current ? file.found(*current, ids) : std::nullopt;
        if (!found) {
            return keepRecords(); // not readable as its format: not ours to change
        }

        std::vector<OwnEntry> entries;
        std::map<std::string, std::string> toRecord;
        std::vector<std::string> unread; // entries written now that the file manager has yet to read
        std::vector<std::string> withdrawn; // entries of ours taken out now
        for (const auto& wanted : file.wanted) {
            const std::pair<std::string, std::string> key{file.path.string(), wanted.id};
            const std::pair<std::string, std::string> unreadKey{file.path.string(), unreadMark(wanted.id)};
            const auto record = old_.find(key);
            const auto unreadRecord = old_.find(unreadKey);
            const auto there = found->find(wanted.id);
            OwnEntry entry{wanted.id, std::nullopt};
            if (wanted.withdrawn) {
                if (there != found->end()
                    && (there->second == wanted.canonical
                        || (record != old_.end() ? digest(there->second) == record->second : file.adoptUnrecorded))) {
                    entry.content = std::string(); // taken out; its record goes with it
                    withdrawn.push_back(wanted.id);
                } else if (record != old_.end()) {
                    records_[key] = record->second; // changed or removed by the user: theirs
                }
                entries.push_back(std::move(entry));
                continue;
            }
            if (there == found->end()) {
                // Gone from a dump of the file manager's before it ever read the entry: the file
                // manager wrote back the copy it had from before ours came. It had not read it
                // when every one running started before the entry was written; with none
                // running, when the dump does not name it at all (a user who clears it in the
                // file manager leaves it named, without a key). A user who takes it out by hand
                // leaves no dump of the file manager's.
                bool droppedUnread = false;
                if (record != old_.end() && unreadRecord != old_.end() && file.ownerDump && file.ownerDump(*current)) {
                    const auto since = unreadTime(unreadRecord->second);
                    const auto started = since ? startedSince_(*since) : std::optional<bool>(true);
                    droppedUnread = started ? !*started : !file.mentioned(*current, wanted.id);
                }
                if (record != old_.end() && !droppedUnread) {
                    records_[key] = record->second; // removed by the user
                } else if (!(wanted.keyOnly && file.keyTaken(*current, wanted.canonical, ids))) {
                    entry.content = wanted.content;
                    toRecord[wanted.id] = digest(wanted.canonical);
                    if (file.ownerDump) {
                        unread.push_back(wanted.id);
                    }
                }
            } else if (there->second == wanted.canonical) {
                records_[key] = digest(wanted.canonical); // already as wanted: its bytes stay
                if (unreadRecord != old_.end() && digest(*current) == unreadDigest(unreadRecord->second)) {
                    records_[unreadKey] = unreadRecord->second; // still our own write: not read yet
                }
            } else if (record != old_.end() ? digest(there->second) == record->second : file.adoptUnrecorded) {
                entry.content = wanted.content;
                toRecord[wanted.id] = digest(wanted.canonical);
            } else if (record != old_.end()) {
                records_[key] = record->second; // changed by the user
            }
            entries.push_back(std::move(entry));
        }
        if (toRecord.empty() && withdrawn.empty()) {
            return;
        }
        const std::string merged = file.merged(*current, entries);
        if (merged.empty()) {
            return keepRecords();
        }
        const mode_t mode = target.kind == UserFileTarget::Kind::regular ? modeOf(target.path, 0644) : 0644;
        if (writeTo(target, merged, mode)) {
            written_.push_back(file.path);
            for (const auto& [id, sha] : toRecord) {
                records_[{file.path.string(), id}] = sha;
            }
            const std::time_t now = std::time(nullptr);
            for (const auto& id : unread) {
                records_[{file.path.string(), unreadMark(id)}] = unreadValue(digest(merged), now);
            }
            // Entries already there and not read yet: the file now holds more than when they
            // were written, still by our own write.
            for (const auto& wanted : file.wanted) {
                const std::pair<std::string, std::string> unreadKey{file.path.string(), unreadMark(wanted.id)};
                if (const auto kept = records_.find(unreadKey);
                    kept != records_.end() && std::find(unread.begin(), unread.end(), wanted.id) == unread.end()) {
                    kept->second = unreadValue(digest(merged), unreadTime(kept->second).value_or(now));
                }
            }
        } else {
            keepRecords();
        }
    }

    const Records& records() const { return records_; }
    const std::vector<fs::path>& written() const { return written_; }

private:
    void write(const std::pair<std::string, std::string>& key, const UserFileTarget& target, const std::string& content,
               mode_t mode, const fs::path& shown)
    {
        if (writeTo(target, content, mode)) {
            records_[key] = digest(content);
            written_.push_back(shown);
        } else if (const auto record = old_.find(key); record != old_.end()) {
            records_[key] = record->second;
        }
    }

    // The system's file that the file manager reads while the user has none: the first one in
    // the configuration folders. Empty when there is none; absent when one is there but
    // cannot be read (then writing ours would hide it).
    std::optional<std::string> seedOf(const MergedFile& file) const
    {
        if (file.systemRelative.empty()) {
            return std::string();
        }
        for (const auto& folder : folders_.configDirs) {
            const fs::path candidate = folder / file.systemRelative;
            std::error_code error;
            if (fs::exists(candidate, error)) {
                return readRegularFile(candidate, maxUserFileSize);
            }
        }
        return std::string();
    }

    const FileManagerFolders& folders_;
    Records old_;
    const FileManagerStarts& startedSince_;
    Records records_;
    std::vector<fs::path> written_;
};

std::vector<MergedFile> mergedFiles(const fs::path& helper, const FileManagerFolders& folders)
{
    MergedFile uca{folders.configHome / "Thunar/uca.xml",
                   "Thunar/uca.xml",
                   {},
                   true,
                   thunarActionsFound,
                   mergedThunarActions,
                   nullptr};
    // With thunarx-python our extension serves instead (its items keep the actions' key names).
    const bool byExtension = thunarPythonInstalled(folders);
    for (const auto& block : thunarActionBlocks(helper, folders)) {
        uca.wanted.push_back({block.id, block.block, thunarActionCanonical(block.block), false, byExtension});
    }
    const std::string thunarAddPath = "<Actions>/ThunarActions/uca-action-" + thunarId(actions[0]);
    MergedFile thunarAccels{folders.configHome / "Thunar/accels.scm",
                            "Thunar/accels.scm",
                            {{thunarAddPath, thunarAccelerator, thunarAccelerator, true}},
                            false,
                            thunarAcceleratorsFound,
                            mergedThunarAccelerators,
                            thunarAcceleratorTaken,
                            thunarAcceleratorMapDump,
                            thunarAcceleratorMentioned};
    MergedFile nautilusAccels{folders.configHome / "nautilus/scripts-accels",
                              {},
                              {{addTitle, nautilusAccelerator, nautilusAccelerator, true}},
                              false,
                              nautilusFound,
                              mergedNautilusAccelerators,
                              nautilusAcceleratorTaken};
    return {uca, thunarAccels, nautilusAccels};
}

} // namespace

FileManagerFolders FileManagerFolders::fromEnvironment()
{
    return {xdgDataHome(),
            xdgConfigHome(),
            xdgStateHome(),
            xdgDataDirs(),
            xdgConfigDirs(),
            {"/usr/lib/x86_64-linux-gnu/caja/extensions-2.0", "/usr/lib/aarch64-linux-gnu/caja/extensions-2.0",
             "/usr/lib/caja/extensions-2.0", "/usr/local/lib/caja/extensions-2.0"},
            {"/usr/lib/x86_64-linux-gnu/thunarx-3", "/usr/lib/aarch64-linux-gnu/thunarx-3", "/usr/lib/thunarx-3",
             "/usr/local/lib/thunarx-3"}};
}

std::string shellQuoted(const std::string& argument)
{
    std::string out = "'";
    for (const char c : argument) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string percentsDoubled(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

std::vector<ActionFile> fileManagerActionFiles(const fs::path& helper, const FileManagerFolders& folders)
{
    std::vector<ActionFile> files;
    const std::string icon = actionIcon(helper, folders);
    const fs::path dolphin = "kio/servicemenus/corvena-connect.desktop";
    files.push_back({folders.dataHome / dolphin, dolphinServiceMenu(helper, icon), true, dolphin});
    for (const auto& action : actions) {
        const std::string stem = std::string("corvena-connect-") + action.id;
        const fs::path nemo = fs::path("nemo/actions") / (stem + ".nemo_action");
        const fs::path caja = fs::path("file-manager/actions") / (stem + ".desktop");
        files.push_back({folders.dataHome / nemo, nemoAction(helper, action), false, nemo});
        files.push_back({folders.dataHome / caja, cajaAction(helper, action, icon), false, caja});
        files.push_back({folders.dataHome / "nautilus/scripts" / action.title,
                         selectionScript(helper, action, "NAUTILUS"),
                         true,
                         {}});
        // With caja-actions, Caja lists the action above: its script would be the same entry twice.
        ActionFile cajaScript{
            folders.configHome / "caja/scripts" / action.title, selectionScript(helper, action, "CAJA"), true, {}};
        cajaScript.withdrawn = cajaActionsInstalled(folders) || cajaPythonInstalled(folders);
        files.push_back(std::move(cajaScript));
    }
    // Big selections: an extension where the file manager loads Python ones. Thunar's takes the
    // place of its custom actions (see thunarActionBlocks).
    ActionFile thunarExtension{folders.dataHome / "thunarx-python/extensions/corvena-connect.py",
                               pythonExtension(thunarBinding, helper, icon)};
    thunarExtension.withdrawn = !thunarPythonInstalled(folders);
    files.push_back(std::move(thunarExtension));
    ActionFile cajaExtension{folders.dataHome / "caja-python/extensions/corvena-connect.py",
                             pythonExtension(cajaBinding, helper, icon)};
    cajaExtension.withdrawn = cajaActionsInstalled(folders) || !cajaPythonInstalled(folders);
    files.push_back(std::move(cajaExtension));
    return files;
}

std::vector<ThunarActionBlock> thunarActionBlocks(const fs::path& helper, const FileManagerFolders& folders)
{
    std::vector<ThunarActionBlock> blocks;
    const std::string icon = actionIcon(helper, folders);
    for (const auto& action : actions) {
        blocks.push_back({thunarId(action), thunarAction(helper, action, icon)});
    }
    return blocks;
}

std::string unreadableStateMessage(const UnreadableState& state)
{
    if (state.keptAt.empty()) {
        return "The record of the file-manager entries, " + state.path.string() + ", could not be read (" + state.reason
            + ") nor moved aside, so no entry was written. Remove or rename it, and the entries are "
            + "written at the next start.";
    }
    return "The record of the file-manager entries, " + state.path.string() + ", could not be read (" + state.reason
        + "). It was kept as " + state.keptAt.filename().string()
        + " and the entries were written again: remove any of them you had removed before.";
}

fs::path fileManagerStatePath(const FileManagerFolders& folders)
{
    return folders.stateHome.empty() ? fs::path() : folders.stateHome / "corvena-connect/file-manager-entries.json";
}

std::optional<bool> thunarStartedSince(std::time_t since)
{
    std::ifstream stat("/proc/stat");
    long long bootTime = -1;
    for (std::string word; stat >> word;) {
        if (word == "btime") {
            stat >> bootTime;
            break;
        }
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || ticks <= 0) {
        return true; // unknown: taken as read, so that nothing is written against the user
    }
    std::optional<bool> started;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        struct stat owner {};
        if (pid.find_first_not_of("0123456789") != std::string::npos || ::stat(entry.path().c_str(), &owner) != 0
            || owner.st_uid != ::geteuid()) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "thunar" && name != "Thunar") {
            continue;
        }
        std::ifstream statFile(entry.path() / "stat");
        std::string line;
        std::getline(statFile, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        long long startTicks = -1;
        // After the name: the state (field 3) … the start time (field 22).
        for (int index = 3; fields >> field; ++index) {
            if (index == 22) {
                startTicks = std::atoll(field.c_str());
                break;
            }
        }
        if (startTicks < 0) {
            continue;
        }
        const long long startedAt = bootTime + startTicks / ticks;
        started = started.value_or(false) || startedAt >= static_cast<long long>(since);
    }
    return started;
}

std::vector<fs::path> installFileManagerActions(const fs::path& helper, const FileManagerFolders& folders,
                                                std::optional<UnreadableState>* unreadableState)
{
    return installFileManagerActions(helper, folders, thunarStartedSince, unreadableState);
}

std::vector<fs::path> installFileManagerActions(const fs::path& helper, const FileManagerFolders& folders,
                                                const FileManagerStarts& startedSince,
                                                std::optional<UnreadableState>* unreadableState)
{
    const fs::path statePath = fileManagerStatePath(folders);
    auto loaded = loadRecords(statePath);
    if (auto* reason = std::get_if<std::string>(&loaded)) {
        // Kept for the user to look at, and out of the way, so that this is said once.
        UnreadableState unreadable{statePath, keepAside(statePath), *reason};
        const bool movedAside = !unreadable.keptAt.empty();
        if (unreadableState != nullptr) {
            *unreadableState = std::move(unreadable);
        }
        if (!movedAside) {
            // Still in the way: writing without it could undo what the user did, and the next
            // start says so again.
            return {};
        }
        loaded = Records{};
    }
    Installer installer(folders, std::move(std::get<Records>(loaded)), startedSince);
    for (const auto& file : fileManagerActionFiles(helper, folders)) {
        installer.installWhole(file);
    }
    for (const auto& file : mergedFiles(helper, folders)) {
        installer.installMerged(file);
    }
    if (!statePath.empty()) {
        saveRecords(statePath, installer.records());
    }
    return installer.written();
}

void installFileManagerActionsForThisApp()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return;
    }
    const fs::path helper = self.parent_path() / helperName;
    if (::access(helper.c_str(), X_OK) != 0) {
        return;
    }
    std::optional<UnreadableState> unreadable;
    installFileManagerActions(helper, FileManagerFolders::fromEnvironment(), &unreadable);
    if (unreadable) {
        const std::string message = unreadableStateMessage(*unreadable);
        logWarning(LogCategory::services, [&] { return message; });
        if (auto* notifications = platform::current().userNotifications.get()) {
            notifications->add({Uuid::random().uuidString(),
                                "File manager entries",
                                message,
                                false,
                                {},
                                unreadable->keptAt.empty() ? std::string() : unreadable->path.parent_path().string()});
        }
    }
}

} // namespace cc::platform::linux_backend
