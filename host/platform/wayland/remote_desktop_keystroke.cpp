#include "platform/wayland/remote_desktop_keystroke.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace quorvel::platform::wayland {

namespace {

constexpr char const* portal_name = "org.freedesktop.portal.Desktop";
constexpr char const* portal_path = "/org/freedesktop/portal/desktop";
constexpr char const* remote_desktop = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 keyboard_device = 1;
// Kept until the user revokes it, not only for this login.
constexpr guint32 persist_until_revoked = 2;
constexpr gint32 control_l_keysym = 0xffe3;
constexpr gint32 c_keysym = 0x0063;
constexpr int property_timeout_ms = 5000;
// Portals' tokens are UUIDs; anything much longer is not one.
constexpr std::size_t max_token_size = 4096;

struct VariantUnref {
    void operator()(GVariant* value) const
    {
        if (value != nullptr)
            g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string error_text(GError* error)
{
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

std::string next_token()
{
    static std::atomic<int> counter = 0;
    return "quorvel_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The path where the portal will put the request that carries `token`, for subscribing before
// the call (the answer may come before the call returns).
std::string request_path(GDBusConnection* bus, std::string const& token)
{
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (auto& character : sender) {
        if (character == '.')
            character = '_';
    }
    return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// No portal on the bus, or one without the remote-control interface (GDBus answers an unknown
// interface with UnknownMethod).
bool portal_is_missing(GError const* error)
{
    for (auto code : { G_DBUS_ERROR_SERVICE_UNKNOWN, G_DBUS_ERROR_NAME_HAS_NO_OWNER, G_DBUS_ERROR_UNKNOWN_METHOD,
             G_DBUS_ERROR_UNKNOWN_INTERFACE, G_DBUS_ERROR_UNKNOWN_OBJECT }) {
        if (g_error_matches(error, G_DBUS_ERROR, code))
            return true;
    }
    return false;
}

struct Response {
    bool arrived = false;
    bool timed_out = false;
    guint32 code = 2;
    VariantPtr results;
};

// Calls a portal method that answers through a Request object and waits for its Response.
// `options` must be a floating a{sv} builder result; a handle_token is added here.
Result<VariantPtr> call_with_response(GDBusConnection* bus, PortalWaits const& waits, char const* method,
    std::function<GVariant*(GVariantBuilder* options)> const& arguments)
{
    auto token = next_token();
    auto path = request_path(bus, token);
    Response response;
    auto subscription = g_dbus_connection_signal_subscribe(
        bus, portal_name, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters,
            gpointer data) {
            auto* response = static_cast<Response*>(data);
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response->code, &results);
            response->results.reset(results);
            response->arrived = true;
        },
        &response, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, portal_name, portal_path, remote_desktop, method,
        arguments(&options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, waits.call_ms, nullptr, &error));
    if (!reply) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        if (portal_is_missing(error))
            return Error::from("this desktop has no remote control portal (" + error_text(error) + ")");
        return Error::from(std::string("the portal refused ") + method + ": " + error_text(error));
    }

    auto timeout = g_timeout_add(
        waits.response_ms,
        [](gpointer data) {
            static_cast<Response*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &response);
    while (!response.arrived && !response.timed_out)
        g_main_context_iteration(nullptr, TRUE);
    if (!response.timed_out)
        g_source_remove(timeout);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (!response.arrived)
        return Error::from(std::string("the portal did not answer ") + method);
    if (response.code == 1)
        return Error::from("the user did not allow Quorvel to press keys");
    if (response.code != 0)
        return Error::from(std::string("the portal failed ") + method);
    return std::move(response.results);
}

std::optional<std::string> string_result(GVariant* results, char const* key)
{
    gchar const* value = nullptr;
    if (results == nullptr || !g_variant_lookup(results, key, "&s", &value))
        return std::nullopt;
    return std::string(value);
}

// Documented as a string holding an object path; some portals send an object path itself.
std::optional<std::string> session_handle(GVariant* results)
{
    if (results == nullptr)
        return std::nullopt;
    VariantPtr value(g_variant_lookup_value(results, "session_handle", nullptr));
    if (!value
        || !(g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
            || g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    std::string handle = g_variant_get_string(value.get(), nullptr);
    if (!g_variant_is_object_path(handle.c_str()))
        return std::nullopt;
    return handle;
}

// Only a regular file of ours, never one a link points at.
std::optional<std::string> read_token(std::filesystem::path const& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return std::nullopt;
    std::string content(max_token_size, '\0');
    auto count = ::read(fd.get(), content.data(), content.size());
    if (count <= 0)
        return std::nullopt;
    content.resize(static_cast<std::size_t>(count));
    auto token = content.substr(0, content.find('\n'));
    if (token.empty())
        return std::nullopt;
    return token;
}

// The token's folder, made private: created 0700, or an existing one of ours stripped of group
// and others' access. Never a link.
UniqueFd private_folder(std::filesystem::path const& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid())
        return {};
    if ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), status.st_mode & 0700) != 0)
        return {};
    return fd;
}

bool write_whole(int fd, std::string_view text)
{
    while (!text.empty()) {
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void write_token(std::filesystem::path const& file, std::string const& token)
{
    // Each start hands out a new token and spends the old one; a failed write only means the
    // user is asked again next time. Written whole to a file of our own making, then renamed over
    // the old one: the rename replaces whatever is at the path (a link included) without following it.
    auto folder = private_folder(file.parent_path());
    if (!folder)
        return;
    auto const name = file.filename().string();
    auto const temporary = name + ".new";
    UniqueFd out;
    for (int attempt = 0; attempt < 2 && !out; ++attempt) {
        out = UniqueFd(
            ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Left over from a write that was cut short, or planted: removed (a link itself, not
        // what it points at) and made afresh.
        if (!out && errno == EEXIST)
            (void)::unlinkat(folder.get(), temporary.c_str(), 0);
    }
    if (!out)
        return;
    bool const written
        = ::fchmod(out.get(), 0600) == 0 && write_whole(out.get(), token + "\n") && ::fsync(out.get()) == 0;
    out.reset();
    if (!written || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
        (void)::unlinkat(folder.get(), temporary.c_str(), 0);
}

Result<void> press(
    GDBusConnection* bus, PortalWaits const& waits, std::string const& session, gint32 keysym, guint32 state)
{
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, portal_name, portal_path, remote_desktop, "NotifyKeyboardKeysym",
        g_variant_new("(oa{sv}iu)", session.c_str(), nullptr, keysym, state), nullptr, G_DBUS_CALL_FLAGS_NONE,
        waits.call_ms, nullptr, &error));
    if (!reply)
        return Error::from("the portal refused the keystroke: " + error_text(error));
    return {};
}

void close_session(GDBusConnection* bus, PortalWaits const& waits, std::string const& session)
{
    VariantPtr reply(g_dbus_connection_call_sync(bus, portal_name, session.c_str(), "org.freedesktop.portal.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, waits.call_ms, nullptr, nullptr));
}

} // namespace

bool remote_desktop_has_keyboard(GDBusConnection* bus)
{
    VariantPtr reply(g_dbus_connection_call_sync(bus, portal_name, portal_path, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", remote_desktop, "AvailableDeviceTypes"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, property_timeout_ms, nullptr, nullptr));
    if (!reply)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    VariantPtr types(value);
    return types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE_UINT32)
        && (g_variant_get_uint32(types.get()) & keyboard_device) != 0;
}

Result<void> type_copy_keystroke_through_portal(
    GDBusConnection* bus, std::filesystem::path const& token_file, PortalWaits waits)
{
    auto created = TRY(call_with_response(bus, waits, "CreateSession", [](GVariantBuilder* options) {
        g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
        return g_variant_new("(a{sv})", options);
    }));
    auto session = session_handle(created.get());
    if (!session)
        return Error::from("the portal made no session");

    auto started = [&]() -> Result<void> {
        auto restore = read_token(token_file);
        TRY(call_with_response(bus, waits, "SelectDevices", [&](GVariantBuilder* options) {
            g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(keyboard_device));
            g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(persist_until_revoked));
            if (restore)
                g_variant_builder_add(options, "{sv}", "restore_token", g_variant_new_string(restore->c_str()));
            return g_variant_new("(oa{sv})", session->c_str(), options);
        }));
        auto results = TRY(call_with_response(bus, waits, "Start",
            [&](GVariantBuilder* options) { return g_variant_new("(osa{sv})", session->c_str(), "", options); }));
        guint32 devices = 0;
        if (results && g_variant_lookup(results.get(), "devices", "u", &devices) && (devices & keyboard_device) == 0) {
            // A token for a session without a keyboard would restore that session without asking,
            // and the user could never grant the keyboard: ask afresh next time.
            std::error_code ignored;
            std::filesystem::remove(token_file, ignored);
            return Error::from("the portal gave no keyboard");
        }
        if (auto token = string_result(results.get(), "restore_token"))
            write_token(token_file, *token);
        TRY(press(bus, waits, *session, control_l_keysym, 1));
        TRY(press(bus, waits, *session, c_keysym, 1));
        TRY(press(bus, waits, *session, c_keysym, 0));
        TRY(press(bus, waits, *session, control_l_keysym, 0));
        return {};
    }();
    close_session(bus, waits, *session);
    return started;
}

} // namespace quorvel::platform::wayland
