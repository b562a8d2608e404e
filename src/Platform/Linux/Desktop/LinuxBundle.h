#pragma once

#include "Platform/Bundle.h"

#include <filesystem>
#include <vector>

namespace cc::platform::linux_backend {

// The app's resources, looked up in `share/corvena-connect` beside the executable's folder (so
// an installed app and a build tree alike find their own, and nothing of the build machine is
// baked in); the information dictionary holds the build's version. The platform's
// icon type "icns" also accepts `<name>.svg` and then `<name>.png`.
class LinuxBundle final : public Bundle {
public:
    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";

    LinuxBundle();
    // Resources from `resourceFolders`, in order of preference.
    LinuxBundle(std::vector<std::filesystem::path> resourceFolders, std::string version);

    std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const override;
    std::optional<Image> imageWithContentsOfFile(const std::string& path) const override;
    // A readable image resource `<name>.svg` or `<name>.png`.
    std::optional<Image> imageNamed(const std::string& name) const override;
    std::optional<std::string> infoString(const std::string& key) const override;

private:
    std::optional<std::string> firstExisting(const std::string& name, const std::vector<std::string>& extensions) const;

    std::vector<std::filesystem::path> resourceFolders_;
    std::string version_;
};

} // namespace cc::platform::linux_backend
