#include "CorvenaConnect/SettingsStore.h"

#include "Platform/Log.h"
#include "Platform/Platform.h"

#include <nlohmann/json.hpp>

namespace cc {

namespace {

using nlohmann::json;

struct Stored {
    std::vector<CorvenaFolder> corvenaFolders;
    std::optional<std::string> alwaysWatchPath;
    std::optional<std::string> projectsRootPath;
};

// A string member, absent when missing or null; false when it holds another type.
bool optionalString(const json& object, const char* name, std::optional<std::string>& out)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

std::optional<CorvenaFolder> decodeFolder(const json& object)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto id = object.find("id");
    const auto name = object.find("name");
    const auto path = object.find("path");
    if (id == object.end() || name == object.end() || path == object.end() || !id->is_string() || !name->is_string()
        || !path->is_string()) {
        return std::nullopt;
    }
    const auto uuid = platform::Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) {
        return std::nullopt;
    }
    return CorvenaFolder{*uuid, name->get<std::string>(), path->get<std::string>()};
}

std::optional<Stored> decode(const std::string& bytes)
{
    const json root = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) {
        return std::nullopt;
    }
    const auto folders = root.find("corvenaFolders");
    if (folders == root.end() || !folders->is_array()) {
        return std::nullopt;
    }
    Stored stored;
    for (const auto& entry : *folders) {
        auto folder = decodeFolder(entry);
        if (!folder) {
            return std::nullopt;
        }
        stored.corvenaFolders.push_back(std::move(*folder));
    }
    if (!optionalString(root, "alwaysWatchPath", stored.alwaysWatchPath)
        || !optionalString(root, "projectsRootPath", stored.projectsRootPath)) {
        return std::nullopt;
    }
    return stored;
}

std::optional<std::string> encode(const Stored& stored)
{
    json folders = json::array();
    for (const auto& folder : stored.corvenaFolders) {
        folders.push_back({{"id", folder.id.uuidString()}, {"name", folder.name}, {"path", folder.path}});
    }
    json root = {{"corvenaFolders", std::move(folders)}};
    if (stored.alwaysWatchPath) {
        root["alwaysWatchPath"] = *stored.alwaysWatchPath;
    }
    if (stored.projectsRootPath) {
        root["projectsRootPath"] = *stored.projectsRootPath;
    }
    try {
        return root.dump(); // throws on text that is not UTF-8
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

void warn(const std::string& message)
{
    platform::logWarning(platform::LogCategory::settings, [&] { return message; });
}

} // namespace

SettingsStore::SettingsStore(platform::UserDefaults& defaults) : defaults_(defaults)
{
    load();
}

SettingsStore& SettingsStore::shared()
{
    auto& platform = platform::current();
    static SettingsStore store(*platform.userDefaults);
    static const bool toldWhereToNotify = (store.setUserNotifications(platform.userNotifications.get()), true);
    static_cast<void>(toldWhereToNotify);
    return store;
}

void SettingsStore::setCorvenaFolders(std::vector<CorvenaFolder> folders)
{
    corvenaFolders_ = std::move(folders);
    changed();
}

void SettingsStore::setAlwaysWatchPath(std::optional<std::string> path)
{
    alwaysWatchPath_ = std::move(path);
    changed();
}

void SettingsStore::setProjectsRootPath(std::optional<std::string> path)
{
    projectsRootPath_ = std::move(path);
    changed();
}

std::optional<std::string> SettingsStore::debugBaseURLOverride() const
{
    return defaults_.string(debugBaseURLKey);
}

void SettingsStore::addFolder(CorvenaFolder folder)
{
    auto folders = corvenaFolders_;
    folders.push_back(std::move(folder));
    setCorvenaFolders(std::move(folders));
}

void SettingsStore::removeFolder(const platform::Uuid& id)
{
    auto folders = corvenaFolders_;
    std::erase_if(folders, [&id](const CorvenaFolder& folder) { return folder.id == id; });
    setCorvenaFolders(std::move(folders));
}

void SettingsStore::addObserver(Observer observer)
{
    observers_.push_back(std::move(observer));
}

void SettingsStore::load()
{
    const auto bytes = defaults_.data(key);
    if (!bytes) {
        // A value of another type (a line typed in without its data form) is lost just the same.
        storedValueUnreadable_ = defaults_.hasValue(key);
        return;
    }
    auto stored = decode(*bytes);
    if (!stored) {
        platform::logWarning(platform::LogCategory::settings, [] {
            return std::string("the stored settings (") + key + ") are not valid: starting without them";
        });
        storedValueUnreadable_ = true;
        return;
    }
    setCorvenaFolders(std::move(stored->corvenaFolders));
    setAlwaysWatchPath(std::move(stored->alwaysWatchPath));
    setProjectsRootPath(std::move(stored->projectsRootPath));
}

void SettingsStore::save()
{
    const auto bytes = encode({corvenaFolders_, alwaysWatchPath_, projectsRootPath_});
    if (bytes && (!storedValueUnreadable_ || keepUnreadableValue())) {
        defaults_.setData(key, *bytes);
    }
}

bool SettingsStore::keepUnreadableValue()
{
    const auto copy = defaults_.keepCopy();
    if (!copy) {
        warn("the stored settings could not be read, and no copy of them could be kept: they are left as "
             "they are, and this change is not saved");
        return false;
    }
    storedValueUnreadable_ = false;
    warn(std::string("the stored settings could not be read; they are kept as they were in ") + *copy);
    if (userNotifications_ != nullptr) {
        platform::NotificationRequest request;
        request.identifier = "corvena-connect.settings-kept";
        request.title = "Corvena Connect couldn't read its settings";
        request.body = "The settings as they were are kept in " + *copy + ".";
        request.fileToShow = *copy;
        userNotifications_->add(request);
    }
    return true;
}

void SettingsStore::changed()
{
    save();
    // By index: an observer may register another one.
    for (std::size_t i = 0; i < observers_.size(); ++i) {
        auto observer = observers_[i];
        observer();
    }
}

} // namespace cc
