#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace cc::platform::linux_backend {

// The folder that holds the services socket: `$XDG_RUNTIME_DIR/corvena-connect`, or, when
// XDG_RUNTIME_DIR is unset or not absolute, `corvena-connect` in the user's own cache folder
// (`$XDG_CACHE_HOME`, else `~/.cache`). The app and its helper find it alike. Created when
// missing; accepted only as a real folder (no symbolic link) owned by this user that nobody
// else can enter (mode 0700). On failure returns nothing and fills `error`.
std::optional<std::filesystem::path> servicesFolder(std::string& error);

// The services socket inside `servicesFolder()`.
inline constexpr const char* servicesSocketName = "services.sock";

// Whether a peer may talk to the services socket: only processes of our own user. The app
// asks it of every client, the helper of the app it reaches.
bool peerAllowed(uid_t peerUid, uid_t ownUid);

// The user id of the process at the other end of the connected local socket `fd`.
std::optional<uid_t> peerUid(int fd);

} // namespace cc::platform::linux_backend
