#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// The file managers' own context menus carry the app's two actions: each gets "Add to Corvena" and
// "Create Corvena Playlist" for files and folders, calling the helper `corvena-connect-service`
// by its absolute path with every selected path as an argument of its own. The app writes them
// for the user at start and remembers what it wrote (in its own state folder): an entry the
// user removed is not written again, one the user changed is left as changed, and only what
// is still as the app wrote it follows the helper when it moves. Where the installed package
// ships an entry system-wide, no copy of it is written for the user.

// Where the files go and where the system's own are.
struct FileManagerFolders {
    std::filesystem::path dataHome; // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path stateHome; // $XDG_STATE_HOME, else ~/.local/state
    std::vector<std::filesystem::path> dataDirs; // $XDG_DATA_DIRS
    std::vector<std::filesystem::path> configDirs; // $XDG_CONFIG_DIRS
    std::vector<std::filesystem::path> cajaExtensionDirs; // where Caja loads its extensions from
    std::vector<std::filesystem::path> thunarExtensionDirs; // where Thunar loads its extensions from

    static FileManagerFolders fromEnvironment();
};

// One file this writes whole (the Thunar and Nautilus files the user edits are merged instead).
struct ActionFile {
    std::filesystem::path path;
    std::string content;
    bool executable = false;
    // Its place below a system data folder when the file manager also reads it from there
    // (the package installs it there); empty when it reads only the user's folder.
    std::filesystem::path systemRelative;
    // Not wanted where it stands (another route of the same file manager serves): taken away
    // when it is still as the app wrote it, never written.
    bool withdrawn = false;
};

// The whole files: the Dolphin service menu, Nemo and Caja actions, the Nautilus and Caja scripts,
// and the Python extensions for Thunar and Caja. Where a file manager loads Python extensions
// (thunarx-python, python3-caja), one of ours hands the selection to the helper on its standard
// input, which no limit on a command line's length bounds, and takes the place of the entries
// that pass it on a command line (Caja's caja-actions, without that limit, keeps its own).
std::vector<ActionFile> fileManagerActionFiles(const std::filesystem::path& helper, const FileManagerFolders& folders);

// The blocks of our Thunar custom actions (uca.xml), each with its unique-id.
struct ThunarActionBlock {
    std::string id;
    std::string block;
};
std::vector<ThunarActionBlock> thunarActionBlocks(const std::filesystem::path& helper,
                                                  const FileManagerFolders& folders);

// The state file that remembers what was written.
std::filesystem::path fileManagerStatePath(const FileManagerFolders& folders);

// Whether a process of the file manager runs for this user, and whether one started at or after
// the time given: a file manager that reads its files only at its start has read what was
// written before then. Absent when none runs.
using FileManagerStarts = std::function<std::optional<bool>(std::time_t)>;
// For Thunar, from /proc.
std::optional<bool> thunarStartedSince(std::time_t since);

// Writes every file and entry above that is due, each file atomically (a temporary file renamed
// into place; through a symbolic link the user owns, in its target's folder), and records what
// it wrote. Files the user owns are read without blocking, only when they are regular files of
// a sane size; one that cannot be read or understood is left as it is. Returns the paths it wrote.
// A state file that cannot be read (not a regular file, too large, nested too deep, not the
// record this writes) is moved aside, to a name beside it that tells when, and the files are
// written as on a first start; `unreadableState` (if given) then says what happened.
struct UnreadableState {
    std::filesystem::path path; // where the state file was
    std::filesystem::path keptAt; // where it is now; empty when it could not be moved
    std::string reason; // "too large", "nested too deep", ...
};
std::vector<std::filesystem::path> installFileManagerActions(const std::filesystem::path& helper,
                                                             const FileManagerFolders& folders,
                                                             const FileManagerStarts& startedSince = thunarStartedSince,
                                                             std::optional<UnreadableState>* unreadableState = nullptr);
// The same, asked whether Thunar started since in /proc.
std::vector<std::filesystem::path> installFileManagerActions(const std::filesystem::path& helper,
                                                             const FileManagerFolders& folders,
                                                             std::optional<UnreadableState>* unreadableState);

// What the user is told about an unreadable state file: which file, what was done, what to do.
std::string unreadableStateMessage(const UnreadableState& state);

// Installs the actions for the helper beside this executable, where the build and an
// installation put it, into the folders of the environment. Nothing when there is no helper.
// An unreadable state file is logged and told in a notification.
void installFileManagerActionsForThisApp();

// Quoting for the command lines the actions hold.
// POSIX shell single quotes (Nemo, Caja and Thunar split their command lines by shell rules).
std::string shellQuoted(const std::string& argument);
// Every '%' doubled: Nemo, Caja and Thunar expand field codes in the whole line, and read "%%"
// as a percent sign.
std::string percentsDoubled(const std::string& text);

} // namespace cc::platform::linux_backend
