// Writes the file-manager entries the package installs system-wide (the Dolphin service menu,
// the Nemo and Caja actions), calling the helper at its installed path:
//
//   write-file-manager-entries HELPER DATADIR
//
// Each goes below DATADIR (e.g. .../share) where the file manager reads such files from every
// system data folder. Run at install time, so that the entries are the app's own, byte for
// byte, and a user's copies are then not written.
#include "Platform/Linux/Services/FileManagerActions.h"
#include "Platform/Linux/XdgFiles.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
namespace linux_backend = cc::platform::linux_backend;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: write-file-manager-entries HELPER DATADIR\n", stderr);
        return 2;
    }
    const fs::path dataDir = argv[2];
    for (const auto& file : linux_backend::fileManagerActionFiles(argv[1], {})) {
        if (file.systemRelative.empty()) {
            continue;
        }
        const fs::path target = dataDir / file.systemRelative;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error || !linux_backend::writeFileAtomically(target, file.content, 0644)) {
            std::fprintf(stderr, "write-file-manager-entries: cannot write %s\n", target.c_str());
            return 1;
        }
    }
    return 0;
}
