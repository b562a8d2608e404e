#include "Platform/Linux/Services/FileManagerActions.h"

#include "Platform/Linux/Desktop/XdgAutostartLoginItem.h"
#include "Platform/Linux/UniqueFd.h"
#include "Platform/Linux/XdgFiles.h"

#include <QString>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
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
// Nautilus's accelerator for "Add to Corvena": C for Corvena, with modifiers the file manager
// leaves free.
constexpr const char* addAccelerator = "<Control><Alt>c";

struct Action {
    const char* id;     // names its files and its Thunar unique-id
    const char* verb;   // the helper's verb
    const char* title;  // the menu entry
    const char* comment;
};
constexpr Action actions[] = {
    {"add-to", "add-to", addTitle, "Queue the audio files for the Corvena destination prompt"},
    {"create-playlist", "create-playlist", playlistTitle, "Make a Corvena project folder from the audio files"},
};

std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string dolphinServiceMenu(const fs::path& helper)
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
        out += std::string("\n[Desktop Action ") + action.id + "]\n"
               + "Name=" + action.title + "\n"
               + "Icon=" + iconName + "\n"
               + "Exec=" + desktopExecArgument(helper.string()) + " " + action.verb + " %F\n";
    }
    return out;
}

std::string nemoAction(const fs::path& helper, const Action& action)
{
    return std::string("[Nemo Action]\n")
           + "Active=true\n"
           + "Name=" + action.title + "\n"
           + "Comment=" + action.comment + "\n"
           + "Exec=" + keyFileString(shellQuoted(helper.string())) + " " + action.verb + " %F\n"
           + "Icon-Name=" + iconName + "\n"
           + "Selection=notnone\n"
           + "Extensions=any;\n";
}

std::string cajaAction(const fs::path& helper, const Action& action)
{
    return std::string("[Desktop Entry]\n")
           + "Type=Action\n"
           + "Name=" + action.title + "\n"
           + "ToolbarLabel=" + action.title + "\n"
           + "Tooltip=" + action.comment + "\n"
           + "Icon=" + iconName + "\n"
           + "Profiles=main;\n"
           + "\n[X-Action-Profile main]\n"
           + "Name=" + action.title + "\n"
           + "Exec=" + keyFileString(shellQuoted(helper.string())) + " " + action.verb + " %F\n"
           + "MimeTypes=all/all;\n"
           + "SelectionCount=>0\n";
}

// Nautilus runs a script in the folder it shows, lists every selected local path in
// NAUTILUS_SCRIPT_SELECTED_FILE_PATHS (one a line) and passes the selected files as arguments.
// The list is split on line breaks only, with no globbing, so spaces, quotes, "$" and a
// leading "-" pass as they are; a name holding a line break shows as more lines than there
// are arguments, and then the arguments are sent instead (the helper resolves them against
// the folder the script runs in).
std::string nautilusScript(const fs::path& helper, const Action& action)
{
    return std::string("#!/bin/sh\n")
           + "# Corvena Connect: \"" + action.title + "\" for the selected files and folders.\n"
           + "# Written by Corvena Connect when it starts.\n"
           + "helper=" + shellQuoted(helper.string()) + "\n"
           + "list=$NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\n"
           + "if [ -n \"$list\" ]; then\n"
           + "    IFS='\n'\n" // a line break alone
           + "    set -f\n"
           + "    lines=0\n"
           + "    for path in $list; do lines=$((lines + 1)); done\n"
           + "    if [ \"$#\" -eq 0 ] || [ \"$lines\" -eq \"$#\" ]; then\n"
           + "        exec \"$helper\" " + action.verb + " $list\n"
           + "    fi\n"
           + "fi\n"
           + "exec \"$helper\" " + action.verb + " \"$@\"\n";
}

std::string thunarAction(const fs::path& helper, const Action& action)
{
    return std::string("<action>\n")
           + "\t<icon>" + iconName + "</icon>\n"
           + "\t<name>" + xmlEscaped(action.title) + "</name>\n"
           + "\t<submenu></submenu>\n"
           + "\t<unique-id>corvena-connect-" + action.id + "</unique-id>\n"
           + "\t<command>" + xmlEscaped(shellQuoted(helper.string()) + " " + action.verb + " %F") + "</command>\n"
           + "\t<description>" + xmlEscaped(action.comment) + "</description>\n"
           + "\t<range>*</range>\n"
           + "\t<patterns>*</patterns>\n"
           + "\t<directories/>\n"
           + "\t<audio-files/>\n"
           + "\t<image-files/>\n"
           + "\t<other-files/>\n"
           + "\t<text-files/>\n"
           + "\t<video-files/>\n"
           + "</action>\n";
}

bool isOurThunarId(const QString& id)
{
    for (const auto& action : actions) {
        if (id == QStringLiteral("corvena-connect-") + QString::fromUtf8(action.id)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> readWhole(const fs::path& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string content;
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

// Writes `content` to `path` through a temporary file in its folder, unless the file holds it
// already with that mode. True when it wrote.
bool writeIfChanged(const fs::path& path, const std::string& content, mode_t mode)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == mode && readWhole(path) == content) {
        return false;
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    return writeFileAtomically(path, content, mode);
}

mode_t existingModeOr(const fs::path& path, mode_t fallback)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : fallback;
}

} // namespace

FileManagerFolders FileManagerFolders::fromEnvironment()
{
    return {xdgDataHome(), xdgConfigHome()};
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

std::vector<ActionFile> fileManagerActionFiles(const fs::path& helper, const FileManagerFolders& folders)
{
    std::vector<ActionFile> files;
    files.push_back({folders.dataHome / "kio/servicemenus/corvena-connect.desktop", dolphinServiceMenu(helper), true});
    for (const auto& action : actions) {
        const std::string stem = std::string("corvena-connect-") + action.id;
        files.push_back({folders.dataHome / "nemo/actions" / (stem + ".nemo_action"), nemoAction(helper, action), false});
        files.push_back({folders.dataHome / "file-manager/actions" / (stem + ".desktop"), cajaAction(helper, action), false});
        files.push_back({folders.dataHome / "nautilus/scripts" / action.title, nautilusScript(helper, action), true});
    }
    return files;
}

std::string mergedThunarActions(const std::string& current, const fs::path& helper)
{
    std::string ours;
    for (const auto& action : actions) {
        ours += thunarAction(helper, action);
    }
    if (current.empty()) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + ours + "</actions>\n";
    }

    const QString text = QString::fromUtf8(current.data(), static_cast<qsizetype>(current.size()));
    if (text.toUtf8().toStdString() != current) {
        return {}; // not UTF-8: cannot be edited without changing it
    }
    QXmlStreamReader reader(text);
    struct Range {
        qsizetype begin;
        qsizetype end;
    };
    std::vector<Range> oursFound;
    qsizetype rootEnd = -1;
    qsizetype actionBegin = -1;
    QString actionId;
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 1 && reader.name() != QStringLiteral("actions")) {
                return {};
            }
            if (depth == 2 && reader.name() == QStringLiteral("action")) {
                actionBegin = text.lastIndexOf(QLatin1Char('<'), reader.characterOffset() - 1);
                actionId.clear();
            }
            if (depth == 3 && reader.name() == QStringLiteral("unique-id")) {
                actionId = reader.readElementText().trimmed();
                --depth;
            }
        } else if (reader.isEndElement()) {
            if (depth == 2 && reader.name() == QStringLiteral("action") && isOurThunarId(actionId)) {
                oursFound.push_back({actionBegin, reader.characterOffset()});
            }
            if (depth == 1) {
                rootEnd = text.lastIndexOf(QStringLiteral("</"), reader.characterOffset() - 1);
            }
            --depth;
        }
    }
    if (reader.hasError() || rootEnd < 0) {
        return {};
    }

    // Ours go where they were (or at the end), each whole line of them; the rest stays.
    QString merged = text;
    const QString oursText = QString::fromStdString(ours);
    qsizetype insertAt = rootEnd;
    for (auto it = oursFound.rbegin(); it != oursFound.rend(); ++it) {
        qsizetype begin = it->begin;
        qsizetype end = it->end;
        while (begin > 0 && (merged[begin - 1] == QLatin1Char(' ') || merged[begin - 1] == QLatin1Char('\t'))) {
            --begin;
        }
        if (end < merged.size() && merged[end] == QLatin1Char('\n')) {
            ++end;
        }
        merged.remove(begin, end - begin);
        insertAt = begin;
        if (end <= rootEnd) {
            rootEnd -= end - begin;
        }
    }
    if (oursFound.empty()) {
        insertAt = rootEnd;
        // Start our lines on a line of their own.
        if (insertAt > 0 && merged[insertAt - 1] != QLatin1Char('\n')) {
            merged.insert(insertAt, QLatin1Char('\n'));
            ++insertAt;
        }
    }
    merged.insert(insertAt, oursText);
    return merged.toUtf8().toStdString();
}

std::string mergedNautilusAccelerators(const std::string& current)
{
    std::istringstream lines(current);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == ';') {
            continue;
        }
        const auto space = line.find(' ');
        const std::string accelerator = line.substr(0, space);
        const std::string script = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (script == addTitle || accelerator == addAccelerator) {
            return current; // the user's choice stands
        }
    }
    std::string merged = current;
    if (!merged.empty() && merged.back() != '\n') {
        merged += '\n';
    }
    return merged + addAccelerator + " " + addTitle + "\n";
}

std::vector<fs::path> installFileManagerActions(const fs::path& helper, const FileManagerFolders& folders)
{
    std::vector<fs::path> written;
    for (const auto& file : fileManagerActionFiles(helper, folders)) {
        if (writeIfChanged(file.path, file.content, file.executable ? 0755 : 0644)) {
            written.push_back(file.path);
        }
    }
    // The user's own files: merged when they can be read, left alone when they cannot.
    std::error_code error;
    const fs::path uca = folders.configHome / "Thunar/uca.xml";
    const auto currentUca = fs::exists(uca, error) ? readWhole(uca) : std::optional<std::string>("");
    const std::string mergedUca = currentUca ? mergedThunarActions(*currentUca, helper) : std::string();
    if (!mergedUca.empty() && writeIfChanged(uca, mergedUca, existingModeOr(uca, 0644))) {
        written.push_back(uca);
    }
    const fs::path accels = folders.configHome / "nautilus/scripts-accels";
    const auto currentAccels = fs::exists(accels, error) ? readWhole(accels) : std::optional<std::string>("");
    if (currentAccels
        && writeIfChanged(accels, mergedNautilusAccelerators(*currentAccels), existingModeOr(accels, 0644))) {
        written.push_back(accels);
    }
    return written;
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
    installFileManagerActions(helper, FileManagerFolders::fromEnvironment());
}

} // namespace cc::platform::linux_backend
