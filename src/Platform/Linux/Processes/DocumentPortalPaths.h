#pragma once

#include "Platform/HostPaths.h"

#include <optional>
#include <string>
#include <string_view>

namespace cc::platform::linux_backend {

// A path inside the document portal's file system: its document id, and what follows the
// document's own name ("" for the document itself, "/sub/file" inside a lent folder).
struct PortalDocumentPath {
    std::string documentId;
    std::string rest;
    friend bool operator==(const PortalDocumentPath&, const PortalDocumentPath&) = default;
};
// `path` read against the portal's mount point `portalRoot` (".../doc"): "<root>/<id>/<name>..."
// or "<root>/by-app/<app>/<id>/<name>...".
std::optional<PortalDocumentPath> portalDocumentPath(std::string_view path, std::string_view portalRoot);

// The xdg document portal (org.freedesktop.portal.Documents on the session bus), which lends
// files to Flatpak applications under $XDG_RUNTIME_DIR/doc and tells their host paths.
class DocumentPortalPaths final : public HostPaths {
public:
    // The portal's mount point from XDG_RUNTIME_DIR, else /run/user/UID.
    DocumentPortalPaths();
    explicit DocumentPortalPaths(std::string portalRoot);

    std::optional<std::string> hostPath(const std::string& path) const override;

private:
    std::string portalRoot_;
};

} // namespace cc::platform::linux_backend
