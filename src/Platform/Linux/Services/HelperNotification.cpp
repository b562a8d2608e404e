#include "Platform/Linux/Services/HelperNotification.h"

#include "Platform/Portable/XmlText.h"

#include <dbus/dbus.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace cc::platform::linux_backend {

namespace {

constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* appName = "Corvena Connect";
constexpr const char* iconName = "com.corvena.CorvenaConnect";
constexpr int callTimeoutMs = 5000;

struct ConnectionCloser {
    void operator()(DBusConnection* connection) const { dbus_connection_unref(connection); }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Message call(DBusConnection* connection, DBusMessage* request)
{
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(connection, request, callTimeoutMs, &error));
    dbus_error_free(&error);
    return reply;
}

bool readsMarkup(DBusConnection* connection)
{
    const Message request(dbus_message_new_method_call(serviceName, objectPath, serviceName, "GetCapabilities"));
    if (!request) {
        return false;
    }
    const Message reply = call(connection, request.get());
    DBusMessageIter iter;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter)
        || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return false;
    }
    DBusMessageIter item;
    dbus_message_iter_recurse(&iter, &item);
    for (; dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING; dbus_message_iter_next(&item)) {
        const char* capability = nullptr;
        dbus_message_iter_get_basic(&item, &capability);
        if (std::string_view(capability) == "body-markup") {
            return true;
        }
    }
    return false;
}

// D-Bus strings are valid UTF-8 without NUL: anything else is replaced so the call still goes.
std::string validUtf8(const std::string& text)
{
    if (dbus_validate_utf8(text.c_str(), nullptr) && text.find('\0') == std::string::npos) {
        return text;
    }
    std::string out;
    for (const char c : text) {
        out += static_cast<unsigned char>(c) < 0x80 && c != '\0' ? c : '?';
    }
    return out;
}

} // namespace

bool notifyFromHelper(const std::string& body)
{
    // The session bus named by the environment, else the one in the runtime folder; never one
    // started on demand (libdbus would launch a daemon of its own for a helper that just ends).
    std::string address;
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != '\0') {
        address = named;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        struct stat info {};
        const std::string socket = std::string(runtime) + "/bus";
        if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
            return false;
        }
        address = "unix:path=" + socket;
    } else {
        return false;
    }
    if (address.rfind("autolaunch:", 0) == 0) {
        return false;
    }
    DBusError error;
    dbus_error_init(&error);
    const Connection connection(dbus_connection_open_private(address.c_str(), &error));
    const bool registered = connection && dbus_bus_register(connection.get(), &error);
    dbus_error_free(&error);
    if (!registered) {
        if (connection) {
            dbus_connection_close(connection.get());
        }
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), false);
    const std::string text = validUtf8(readsMarkup(connection.get()) ? markupEscaped(body, EscapedQuotes::none) : body);

    const Message request(dbus_message_new_method_call(serviceName, objectPath, serviceName, "Notify"));
    bool built = request != nullptr;
    if (built) {
        const char* name = appName;
        const dbus_uint32_t replaces = 0;
        const char* icon = iconName;
        const char* summary = appName;
        const char* bodyText = text.c_str();
        const dbus_int32_t timeout = -1;
        DBusMessageIter args;
        DBusMessageIter actions;
        DBusMessageIter hints;
        dbus_message_iter_init_append(request.get(), &args);
        built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &name)
            && dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces)
            && dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon)
            && dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary)
            && dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText)
            && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions)
            && dbus_message_iter_close_container(&args, &actions)
            && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints)
            && dbus_message_iter_close_container(&args, &hints)
            && dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
    }
    const bool delivered = built && call(connection.get(), request.get()) != nullptr;
    dbus_connection_close(connection.get());
    return delivered;
}

} // namespace cc::platform::linux_backend
