#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// The file managers' own context menus carry the app's two actions: each gets "Add to Corvena" and
// "Create Corvena Playlist" for files and folders, calling the helper `corvena-connect-service`
// by its absolute path with every selected path as an argument of its own. The app installs
// them for the user at every start; nothing removes them.

// Where the files go: the user's XDG data and configuration folders.
struct FileManagerFolders {
    std::filesystem::path dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, else ~/.config

    static FileManagerFolders fromEnvironment();
};

// One file this installs whole (the Thunar and Nautilus accelerator files are merged instead).
struct ActionFile {
    std::filesystem::path path;
    std::string content;
    bool executable = false;
};

// The whole files: the Dolphin service menu, Nemo and Caja actions and the Nautilus scripts.
std::vector<ActionFile> fileManagerActionFiles(const std::filesystem::path& helper, const FileManagerFolders& folders);

// Thunar's custom actions `current` (the content of uca.xml, empty when there is none) with
// ours in it and every other action left as it was, byte for byte. Empty when `current` is
// not a well-formed actions file: then it is not ours to change.
std::string mergedThunarActions(const std::string& current, const std::filesystem::path& helper);

// Nautilus's scripts-accels `current` with a line giving "Add to Corvena" its accelerator,
// unless the user already gave the script one or gave ours to something else.
std::string mergedNautilusAccelerators(const std::string& current);

// Writes every file above whose content differs from what is on disk, each atomically (a
// temporary file renamed into place). Returns the paths it wrote.
std::vector<std::filesystem::path> installFileManagerActions(const std::filesystem::path& helper,
                                                             const FileManagerFolders& folders);

// Installs the actions for the helper beside this executable, where the build and an
// installation put it, into the folders of the environment. Nothing when there is no helper.
void installFileManagerActionsForThisApp();

// Quoting for the command lines the actions hold.
// POSIX shell single quotes (Nemo, Caja and Thunar split their command lines by shell rules).
std::string shellQuoted(const std::string& argument);

} // namespace cc::platform::linux_backend
