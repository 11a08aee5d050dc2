/*
 * Plays the desktop portal on a given bus so that a client's remote-control calls can be scripted
 * and inspected. The constructor starts a thread that connects, registers the portal object, takes
 * the name and runs a GLib loop; GDBus then delivers calls on that thread through the vtable to
 * handle_call. A session has to pass CreateSession, SelectDevices and Start, in that order, before
 * key events are accepted. The tests' thread and the portal's thread share the setup, the record
 * and the session sets under one mutex, and the destructor stops the loop and joins the thread.
 */
#include "testing/wayland/fake_remote_desktop_portal.h"

#include <future>

namespace quorvel::platform::wayland::testing {

namespace {

constexpr char const* portal_name = "org.freedesktop.portal.Desktop";
constexpr char const* portal_path = "/org/freedesktop/portal/desktop";

// GDBus checks incoming calls against this XML before they reach handle_call, so the signatures
// here and the g_variant_get formats there must change together. The Request interface is absent
// because only its Response signal is emitted, which needs no registered object.
constexpr char const* introspection = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// ":1.42" becomes "1_42", as the portal builds its object paths.
std::string path_element(char const* sender)
{
    std::string element = sender[0] == ':' ? sender + 1 : sender;
    for (auto& character : element) {
        if (character == '.')
            character = '_';
    }
    return element;
}

// A missing key and a value that is not a string both give the fallback. "&s" borrows the text
// from options, so it is copied before returning.
std::string option_string(GVariant* options, char const* key, std::string fallback)
{
    gchar const* value = nullptr;
    return g_variant_lookup(options, key, "&s", &value) ? std::string(value) : std::move(fallback);
}

void on_call(GDBusConnection* connection, gchar const* sender, gchar const* path, gchar const* interface,
    gchar const* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<FakeRemoteDesktopPortal*>(data)->handle_call(
        connection, sender, path, interface, method, parameters, invocation);
}

GVariant* on_get_property(
    GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* name, GError**, gpointer data)
{
    return static_cast<FakeRemoteDesktopPortal*>(data)->property(name);
}

// The setter is null because the properties declared above are read-only.
GDBusInterfaceVTable const vtable{ on_call, on_get_property, nullptr, {} };

GDBusNodeInfo* node_info()
{
    // Parsed once and kept for the life of the process, since the interface infos handed out by
    // interface_info belong to this node.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return info;
}

GDBusInterfaceInfo* interface_info(char const* name)
{
    return g_dbus_node_info_lookup_interface(node_info(), name);
}

} // namespace

FakeRemoteDesktopPortal::FakeRemoteDesktopPortal(std::string bus_address, PortalSetup setup)
    : m_setup(std::move(setup))
{
    std::promise<void> ready;
    auto started = ready.get_future();
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // ready is a local captured by reference, so run has to set it on its failure path too;
    // otherwise the constructor would wait forever.
    m_thread = std::thread([this, address = std::move(bus_address), &ready] {
        // GDBus dispatches an object's calls on the context that was the thread default when it
        // was registered. Pushing it here keeps handle_call on this thread, for session objects
        // registered later as well.
        g_main_context_push_thread_default(m_context);
        run(address, ready);
        g_main_context_pop_thread_default(m_context);
    });
    started.wait();
}

FakeRemoteDesktopPortal::~FakeRemoteDesktopPortal()
{
    // The quit is queued on the portal's context rather than called directly: this thread may get
    // here before g_main_loop_run has begun, and a queued quit is still dispatched once it does.
    // If run returned early for want of a connection, no loop is running and the join ends at
    // once.
    g_main_context_invoke(
        m_context,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        m_loop);
    // The thread uses the loop and its context until it ends, so both are released only after the
    // join.
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void FakeRemoteDesktopPortal::run(std::string const& address, std::promise<void>& ready)
{
    auto* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
        static_cast<GDBusConnectionFlags>(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) {
        ready.set_value();
        return;
    }
    // Read without the lock because the constructor is still waiting. The choice is made once: a
    // later set_setup does not change which interface is served.
    auto const* root_interface
        = m_setup.remote_desktop ? "org.freedesktop.portal.RemoteDesktop" : "org.freedesktop.portal.Settings";
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object behind it. Calls arriving before the loop runs wait in the context.
    auto root = g_dbus_connection_register_object(
        connection, portal_path, interface_info(root_interface), &vtable, this, nullptr, nullptr);
    auto* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", portal_name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (owned != nullptr)
        g_variant_unref(owned);
    ready.set_value();

    g_main_loop_run(m_loop);

    {
        // Sessions the client never closed are still registered on the connection and are removed
        // before it closes.
        std::scoped_lock lock(m_mutex);
        for (auto const& [path, id] : m_sessions)
            g_dbus_connection_unregister_object(connection, id);
        m_sessions.clear();
    }
    g_dbus_connection_unregister_object(connection, root);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

void FakeRemoteDesktopPortal::set_setup(PortalSetup setup)
{
    std::scoped_lock lock(m_mutex);
    m_setup = std::move(setup);
}

void FakeRemoteDesktopPortal::clear_record()
{
    std::scoped_lock lock(m_mutex);
    m_record = {};
}

PortalRecord FakeRemoteDesktopPortal::record() const
{
    // Returns a copy made under the lock, so a test can examine it while further calls are being
    // recorded.
    std::scoped_lock lock(m_mutex);
    return m_record;
}

GVariant* FakeRemoteDesktopPortal::property(char const* name)
{
    std::scoped_lock lock(m_mutex);
    // Compares the text, not the pointers. The only other property declared is version, answered
    // with 2 on either interface.
    if (std::string_view(name) == "AvailableDeviceTypes")
        return g_variant_new_uint32(m_setup.available_devices);
    return g_variant_new_uint32(2);
}

// Called with m_mutex held, as it reads both the record and the setup. It consumes the floating
// results and completes the invocation.
void FakeRemoteDesktopPortal::answer_request(GDBusConnection* connection, char const* sender, GVariant* options,
    char const* method, GVariant* results, GDBusMethodInvocation* invocation)
{
    // Owning the reference lets the unref at the end free results even when the answer is not
    // Grant and they are never sent.
    g_variant_ref_sink(results);
    // A sender ":1.42" with the token "abc" gets ".../request/1_42/abc". Without a token, the
    // third recorded call uses "t3".
    auto token = option_string(options, "handle_token", "t" + std::to_string(m_record.calls.size()));
    auto request = std::string(portal_path) + "/request/" + path_element(sender) + "/" + token;
    // The handle is returned first; the answer follows once the user has chosen.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));

    auto found = m_setup.answers.find(method);
    auto answer = found == m_setup.answers.end() ? Answer::Grant : found->second;
    if (answer != Answer::Silent) {
        guint32 const code = answer == Answer::Grant ? 0 : answer == Answer::Cancel ? 1 : 2;
        GVariant* sent = results;
        if (answer != Answer::Grant)
            sent = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
        g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
            g_variant_new("(u@a{sv})", code, sent), nullptr);
    }
    g_variant_unref(results);
}

void FakeRemoteDesktopPortal::handle_call(GDBusConnection* connection, char const* sender, char const* path,
    char const* interface, char const* method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    // Held for the whole call, so set_setup cannot change the answers halfway through. Each path
    // below completes the invocation exactly once.
    std::scoped_lock lock(m_mutex);
    std::string const name = method;
    m_record.calls.push_back(name);
    // Silent counts as not granted, just like Cancel and Fail, so no session state is created for
    // it.
    auto granted = [&](char const* step) {
        auto found = m_setup.answers.find(step);
        return found == m_setup.answers.end() || found->second == Answer::Grant;
    };
    auto refuse = [&](char const* why) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", why);
    };

    // Handled first because Close has no arguments, while the code further down reads a session
    // handle from the first one.
    if (std::string_view(interface) == "org.freedesktop.portal.Session") {
        if (auto found = m_sessions.find(path); found != m_sessions.end()) {
            g_dbus_connection_unregister_object(connection, found->second);
            m_sessions.erase(found);
        }
        m_record.closed_sessions.emplace_back(path);
        m_started_sessions.erase(path);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }

    GVariantBuilder results;
    // Each path must either end this builder, which passes the results to answer_request, or clear
    // it.
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (name == "CreateSession") {
        GVariant* options = nullptr;
        g_variant_get(parameters, "(@a{sv})", &options);
        auto session = std::string(portal_path) + "/session/" + path_element(sender) + "/"
            + option_string(options, "session_handle_token", "s" + std::to_string(m_record.calls.size()));
        if (granted("CreateSession")) {
            // The registration id is kept for unregistering later; presence in this map is what
            // makes a session valid for the other methods.
            m_sessions[session] = g_dbus_connection_register_object(connection, session.c_str(),
                interface_info("org.freedesktop.portal.Session"), &vtable, this, nullptr, nullptr);
            m_record.created_sessions.push_back(session);
        }
        // Added even when the session was not granted, since answer_request sends an empty
        // dictionary for anything but Grant.
        g_variant_builder_add(&results, "{sv}", "session_handle",
            m_setup.session_handle_as_object_path ? g_variant_new_object_path(session.c_str())
                                                  : g_variant_new_string(session.c_str()));
        answer_request(connection, sender, options, method, g_variant_builder_end(&results), invocation);
        g_variant_unref(options);
        return;
    }

    gchar const* session = nullptr;
    // The remaining methods all take the session handle first. The pointer borrows from
    // parameters, which outlive this call.
    g_variant_get_child(parameters, 0, "&o", &session);
    if (!m_sessions.contains(session)) {
        g_variant_builder_clear(&results);
        refuse("no such session");
        return;
    }

    if (name == "SelectDevices") {
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o@a{sv})", nullptr, &options);
        // A lookup that finds no "u" value leaves the record as it was, so a value from an earlier
        // call remains.
        guint32 value = 0;
        if (g_variant_lookup(options, "types", "u", &value))
            m_record.selected_types = value;
        if (g_variant_lookup(options, "persist_mode", "u", &value))
            m_record.persist_mode = value;
        // Erasing the token below both tests and spends it. A known token files the session under
        // its path plus "#restored", which Start looks for; '#' cannot occur in an object path, so
        // the two forms never collide.
        auto restore = option_string(options, "restore_token", "");
        if (!restore.empty())
            m_record.restore_token = restore;
        // A token is good for one session: the portal hands out a new one each time.
        if (m_valid_tokens.erase(restore) == 0)
            m_selected_sessions.insert(session);
        else
            m_selected_sessions.insert(std::string(session) + "#restored");
        answer_request(connection, sender, options, method, g_variant_builder_end(&results), invocation);
        g_variant_unref(options);
        return;
    }

    if (name == "Start") {
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&o&s@a{sv})", nullptr, nullptr, &options);
        bool const restored = m_selected_sessions.contains(std::string(session) + "#restored");
        if (!restored && !m_selected_sessions.contains(session)) {
            g_variant_builder_clear(&results);
            g_variant_unref(options);
            refuse("devices were not selected");
            return;
        }
        // Counted before the answer is considered, so a cancelled dialog counts too.
        if (!restored)
            ++m_record.dialogs;
        if (granted("Start")) {
            m_started_sessions.insert(session);
            g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(m_setup.granted_devices));
            // Taken from the record, so a clear_record between SelectDevices and Start means no
            // token is issued. The counter is never reset: the first grant gives "token-1", the
            // next "token-2".
            if (m_record.persist_mode.value_or(0) != 0) {
                auto token = "token-" + std::to_string(++m_issued_tokens);
                m_valid_tokens.insert(token);
                g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
            }
        }
        answer_request(connection, sender, options, method, g_variant_builder_end(&results), invocation);
        g_variant_unref(options);
        return;
    }

    g_variant_builder_clear(&results);
    if (name == "NotifyKeyboardKeysym") {
        // Bit 1 of the granted devices is the keyboard: 3 passes, 2 is refused. The current setup
        // is consulted, so set_setup can withdraw the keyboard from a started session.
        if (!m_started_sessions.contains(session) || (m_setup.granted_devices & 1) == 0) {
            refuse("the session has no keyboard");
            return;
        }
        gint32 keysym = 0;
        guint32 state = 0;
        g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &keysym, &state);
        // Key events are stored in arrival order and answered directly, with no Request or
        // Response.
        m_record.keys.emplace_back(keysym, state);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    refuse("not implemented here");
}

} // namespace quorvel::platform::wayland::testing
