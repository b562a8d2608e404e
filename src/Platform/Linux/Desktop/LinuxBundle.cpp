#include "Platform/Linux/Desktop/LinuxBundle.h"

#include "BuildConfig.h"

#include <QImageReader>
#include <QString>

#include <system_error>

namespace cc::platform::linux_backend {

namespace {

// `share/corvena-connect` beside the folder of the running executable: `/usr/bin/../share/…`
// once installed, `build/bin/../share/…` in a build tree (the build copies the resources there).
std::filesystem::path resourcesBesideExecutable()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return executable.parent_path().parent_path() / "share" / "corvena-connect";
}

} // namespace

LinuxBundle::LinuxBundle() : LinuxBundle({resourcesBesideExecutable()}, buildconfig::appVersion)
{
}

LinuxBundle::LinuxBundle(std::vector<std::filesystem::path> resourceFolders, std::string version)
    : resourceFolders_(std::move(resourceFolders)), version_(std::move(version))
{
}

std::optional<std::string> LinuxBundle::firstExisting(const std::string& name,
                                                      const std::vector<std::string>& extensions) const
{
    for (const auto& folder : resourceFolders_) {
        for (const auto& extension : extensions) {
            const auto candidate = folder / (extension.empty() ? name : name + "." + extension);
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error)) {
                return candidate.string();
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> LinuxBundle::pathForResource(const std::string& name, const std::string& type) const
{
    if (type == "icns") {
        return firstExisting(name, {"icns", "svg", "png"});
    }
    return firstExisting(name, {type});
}

std::optional<Image> LinuxBundle::imageWithContentsOfFile(const std::string& path) const
{
    QImageReader reader(QString::fromStdString(path));
    if (reader.read().isNull()) {
        return std::nullopt;
    }
    return Image{path};
}

std::optional<Image> LinuxBundle::imageNamed(const std::string& name) const
{
    for (const char* extension : {"svg", "png"}) {
        if (const auto path = firstExisting(name, {extension})) {
            if (auto image = imageWithContentsOfFile(*path)) {
                return image;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> LinuxBundle::infoString(const std::string& key) const
{
    if (key == shortVersionKey) {
        return version_;
    }
    return std::nullopt;
}

} // namespace cc::platform::linux_backend
