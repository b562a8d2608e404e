#include "Platform/Linux/Processes/DocumentPortalPaths.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <unistd.h>

namespace cc::platform::linux_backend {

namespace {

std::string_view firstComponent(std::string_view path)
{
    return path.substr(0, path.find('/'));
}

using HostPathMap = QMap<QString, QByteArray>;

// How long a lookup waits for the portal before taking the path as it is.
constexpr int portalTimeoutMs = 2000;

} // namespace

std::optional<PortalDocumentPath> portalDocumentPath(std::string_view path, std::string_view portalRoot)
{
    if (portalRoot.empty() || !path.starts_with(portalRoot) || path.size() <= portalRoot.size()
        || path[portalRoot.size()] != '/') {
        return std::nullopt;
    }
    auto rest = path.substr(portalRoot.size() + 1);
    if (firstComponent(rest) == "by-app") {
        rest.remove_prefix(std::string_view("by-app").size());
        if (!rest.starts_with('/')) {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        const auto app = firstComponent(rest);
        if (app.empty() || app.size() == rest.size()) {
            return std::nullopt;
        }
        rest.remove_prefix(app.size() + 1);
    }
    const auto id = firstComponent(rest);
    if (id.empty() || id.size() == rest.size()) {
        return std::nullopt; // the document's folder itself, or the root
    }
    rest.remove_prefix(id.size() + 1);
    const auto name = firstComponent(rest);
    if (name.empty()) {
        return std::nullopt;
    }
    rest.remove_prefix(name.size());
    return PortalDocumentPath{std::string(id), std::string(rest)};
}

DocumentPortalPaths::DocumentPortalPaths()
    : DocumentPortalPaths([] {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string folder =
            runtime != nullptr && *runtime == '/' ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
        return folder + "/doc";
    }())
{
}

DocumentPortalPaths::DocumentPortalPaths(std::string portalRoot) : portalRoot_(std::move(portalRoot))
{
    qDBusRegisterMetaType<HostPathMap>();
}

std::optional<std::string> DocumentPortalPaths::hostPath(const std::string& path) const
{
    const auto document = portalDocumentPath(path, portalRoot_);
    if (!document) {
        return std::nullopt;
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Documents", "/org/freedesktop/portal/documents",
                                               "org.freedesktop.portal.Documents", "GetHostPaths");
    const QString id = QString::fromStdString(document->documentId);
    call << QStringList{id};
    const auto reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const auto paths = qdbus_cast<HostPathMap>(reply.arguments().constFirst());
    const auto it = paths.constFind(id);
    if (it == paths.constEnd()) {
        return std::nullopt;
    }
    // A file system path as bytes, with the C string's terminating NUL.
    QByteArray bytes = it.value();
    while (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    if (bytes.isEmpty() || bytes.front() != '/' || bytes.contains('\0')) {
        return std::nullopt;
    }
    return bytes.toStdString() + document->rest;
}

} // namespace cc::platform::linux_backend
