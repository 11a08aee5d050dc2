// A stand-in for the desktop's xdg-desktop-portal, for tests on a private session bus: the
// org.freedesktop.portal.GlobalShortcuts interface as documented (sessions, Request objects
// answering through Response, BindShortcuts, ListShortcuts, Activated/Deactivated), plus
// dev.quorvel.TestPortal for the test itself:
//   Activate(s shortcut_id, s activation_token) -> (u sessions)  presses a bound shortcut
//   Bindings() -> (a(ssss))  (session, id, description, preferred_trigger) of open sessions
// `--without-global-shortcuts` serves the portal object without the GlobalShortcuts interface.
// Prints "ready" once it owns org.freedesktop.portal.Desktop.
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace {

// Also the prefix of every request and session handle built below, and the path the shortcut
// signals come from.
constexpr char const* portal_path = "/org/freedesktop/portal/desktop";

// The order of the two interfaces matters: main registers them by index, GlobalShortcuts as 0 and
// TestPortal as 1. GDBus checks incoming calls against this description, so the handlers only see
// declared methods with arguments of the declared types.
constexpr char const* portal_xml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="dev.quorvel.TestPortal">
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="s" name="activation_token" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
    <method name="Bindings">
      <arg type="a(ssss)" name="bindings" direction="out"/>
    </method>
  </interface>
</node>)xml";

// create_session registers interfaces[0] of this description once for each session, at the
// session's own path.
constexpr char const* session_xml = R"xml(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Holds copies, because the strings in a BindShortcuts call belong to its message and go away with
// it.
struct Shortcut {
    std::string id;
    std::string description;
    std::string preferred_trigger;
};

// One client's session, from CreateSession until its Close call. The other session calls compare
// the caller with the owner, so one client cannot use or close the session of another.
struct Session {
    std::string owner;
    // The id GDBus gave for the session's object, needed to take that object off the bus again.
    guint registration = 0;
    // Set by the first accepted BindShortcuts, even one with an empty list, and not cleared again,
    // so a second one is refused.
    bool bound = false;
    std::vector<Shortcut> shortcuts;
};

struct Portal {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* portal_info = nullptr;
    GDBusNodeInfo* session_info = nullptr;
    bool global_shortcuts = true;
    // Keyed by the session's object path, which is also the handle clients send back.
    std::map<std::string, Session> sessions;
};

// Global because the GDBus handlers are registered without user data. They run on the main loop's
// thread, so the state needs no lock.
Portal portal;

// Turns a unique bus name into one element of an object path, where ':' and '.' are not allowed:
// ":1.42" becomes "1_42".
std::string sender_element(char const* sender)
{
    std::string name = sender + (sender[0] == ':' ? 1 : 0);
    for (auto& c : name) {
        if (c == '.')
            c = '_';
    }
    return name;
}

// Gives the fallback when the key is missing or its value is not a string. The "&s" lookup only
// borrows from the variant, but the result is a copy, so callers may release the options
// afterwards.
std::string option_string(GVariant* options, char const* key, char const* fallback)
{
    char const* value = nullptr;
    if (g_variant_lookup(options, key, "&s", &value))
        return value;
    return fallback;
}

// Answers a call with its Request handle, then sends the Response on that handle, as the portal does.
void respond(GDBusMethodInvocation* invocation, std::string const& handle, guint32 response, GVariant* results)
{
    auto const* sender = g_dbus_method_invocation_get_sender(invocation);
    // The reply goes first and messages on one connection keep their order, so the caller knows
    // the handle by the time the Response arrives. The signal is addressed to the caller alone,
    // not broadcast.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    g_dbus_connection_emit_signal(portal.bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
        g_variant_new("(u@a{sv})", response, results), nullptr);
}

// Builds the a(sa{sv}) list that both binding and listing answer with. The result is a floating
// reference, which the builder it is added to takes over.
GVariant* shortcut_list(Session const& session)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (auto const& shortcut : session.shortcuts) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        // The wish is echoed as the trigger in effect: a client that asked for "CTRL+k" is told it
        // got "CTRL+k".
        g_variant_builder_add(
            &properties, "{sv}", "trigger_description", g_variant_new_string(shortcut.preferred_trigger.c_str()));
        // Adding the inner builder through "a{sv}" also ends it, so it needs no end or clear of
        // its own.
        g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

void session_call(GDBusConnection*, char const* sender, char const* path, char const*, char const* method, GVariant*,
    GDBusMethodInvocation* invocation, gpointer)
{
    auto found = portal.sessions.find(path);
    // An unknown path, another client's session and a method other than Close all get the same
    // error. The test for end() comes first because the owner check reads the entry.
    if (found == portal.sessions.end() || found->second.owner != sender || std::strcmp(method, "Close") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", "no such session");
        return;
    }
    // Has to come before the erase, which destroys the entry holding the registration id.
    g_dbus_connection_unregister_object(portal.bus, found->second.registration);
    portal.sessions.erase(found);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* session_property(GDBusConnection*, char const*, char const*, char const*, char const*, GError**, gpointer)
{
    // "version" is the only property the session interface declares, so the property name need not
    // be looked at.
    return g_variant_new_uint32(1);
}

// Registers a session object for the caller and answers through a Response that carries its path.
// For sender ":1.42" with the tokens "a" and "b", the request handle ends in /request/1_42/a and
// the session path in /session/1_42/b.
void create_session(char const* sender, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    auto element = sender_element(sender);
    // Callers that send no token get "t" here and "s" for the session, so a second session without
    // a token from the same client runs into the check for duplicates.
    auto handle = std::string(portal_path) + "/request/" + element + "/" + option_string(options, "handle_token", "t");
    auto session_path
        = std::string(portal_path) + "/session/" + element + "/" + option_string(options, "session_handle_token", "s");
    g_variant_unref(options);
    // A duplicate is refused with a D-Bus error as the direct reply, so no Response signal
    // follows.
    if (portal.sessions.contains(session_path)) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.InvalidArgs", "the session exists already");
        return;
    }
    static GDBusInterfaceVTable const vtable{ session_call, session_property, nullptr, {} };
    Session session;
    session.owner = sender;
    // The object is on the bus before the client is told its path, so the client can call Close as
    // soon as it has the answer.
    session.registration = g_dbus_connection_register_object(
        portal.bus, session_path.c_str(), portal.session_info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    portal.sessions.emplace(session_path, std::move(session));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // A string, as documented.
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session_path.c_str()));
    respond(invocation, handle, 0, g_variant_builder_end(&results));
}

// Stores the caller's shortcuts in its session and answers with the list as bound. A refusal still
// returns a request handle and shows only in the Response, as code 2 with empty results.
void bind_shortcuts(char const* sender, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    char const* session_path = nullptr;
    GVariantIter* shortcuts = nullptr;
    char const* parent = nullptr;
    GVariant* options = nullptr;
    // The "&" strings point into the parameters and must not be freed, while the iterator and the
    // options are ours to release on every path.
    g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session_path, &shortcuts, &parent, &options);
    auto handle = std::string(portal_path) + "/request/" + sender_element(sender) + "/"
        + option_string(options, "handle_token", "t");
    g_variant_unref(options);
    auto found = portal.sessions.find(session_path);
    if (found == portal.sessions.end() || found->second.owner != sender || found->second.bound) {
        g_variant_iter_free(shortcuts);
        // Only once per session, and only one's own.
        GVariantBuilder empty;
        g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
        respond(invocation, handle, 2, g_variant_builder_end(&empty));
        return;
    }
    auto& session = found->second;
    session.bound = true;
    char const* id = nullptr;
    GVariant* properties = nullptr;
    // g_variant_iter_next hands out a new reference to the properties on each pass, so each one is
    // released in the loop. The id is only borrowed, and Shortcut copies it.
    while (g_variant_iter_next(shortcuts, "(&s@a{sv})", &id, &properties)) {
        session.shortcuts.push_back(Shortcut{
            id, option_string(properties, "description", ""), option_string(properties, "preferred_trigger", "") });
        g_variant_unref(properties);
    }
    g_variant_iter_free(shortcuts);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(session));
    respond(invocation, handle, 0, g_variant_builder_end(&results));
}

// Unlike binding, this does not need the session to be bound: an open session without shortcuts
// answers with code 0 and an empty list.
void list_shortcuts(char const* sender, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    char const* session_path = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o@a{sv})", &session_path, &options);
    auto handle = std::string(portal_path) + "/request/" + sender_element(sender) + "/"
        + option_string(options, "handle_token", "t");
    g_variant_unref(options);
    // Begun before the session is looked up because both outcomes send it, empty when the session
    // is unknown or another client's.
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    auto found = portal.sessions.find(session_path);
    if (found == portal.sessions.end() || found->second.owner != sender) {
        respond(invocation, handle, 2, g_variant_builder_end(&results));
        return;
    }
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list(found->second));
    respond(invocation, handle, 0, g_variant_builder_end(&results));
}

// Presses and releases the shortcut in every open session that bound it.
void activate(GVariant* parameters, GDBusMethodInvocation* invocation)
{
    char const* id = nullptr;
    char const* token = nullptr;
    g_variant_get(parameters, "(&s&s)", &id, &token);
    // Counts sessions, not shortcuts: one that lists the same id twice is signalled and counted
    // once.
    guint32 sessions = 0;
    // GLib's monotonic clock is in microseconds, so 5,000,000 becomes 5000 milliseconds.
    auto timestamp = static_cast<guint64>(g_get_monotonic_time() / 1000);
    for (auto const& [path, session] : portal.sessions) {
        bool bound = false;
        for (auto const& shortcut : session.shortcuts)
            bound = bound || shortcut.id == id;
        if (!bound)
            continue;
        ++sessions;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // An empty token is left out of the options, which lets a test press a shortcut as if no
        // activation token came with it.
        if (*token != '\0')
            g_variant_builder_add(&options, "{sv}", "activation_token", g_variant_new_string(token));
        // Sent only to the client that owns the session, from the portal's own path; the session
        // is named in the first argument.
        g_dbus_connection_emit_signal(portal.bus, session.owner.c_str(), portal_path,
            "org.freedesktop.portal.GlobalShortcuts", "Activated",
            g_variant_new("(ost@a{sv})", path.c_str(), id, timestamp, g_variant_builder_end(&options)), nullptr);
        // The release is stamped one millisecond after the press, though both signals go out back
        // to back.
        g_dbus_connection_emit_signal(portal.bus, session.owner.c_str(), portal_path,
            "org.freedesktop.portal.GlobalShortcuts", "Deactivated",
            g_variant_new("(ost@a{sv})", path.c_str(), id, timestamp + 1,
                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
    }
    // An error and not a count of 0, so a test that presses too early or misspells the id fails at
    // the call.
    if (sessions == 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "dev.quorvel.TestPortal.Error.NotBound", "no open session binds that shortcut");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", sessions));
}

// Lists one row per shortcut, ordered by session path and then in the order they were bound. A
// session without shortcuts adds no row, so it does not show up here.
void bindings(GDBusMethodInvocation* invocation)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ssss)"));
    for (auto const& [path, session] : portal.sessions) {
        for (auto const& shortcut : session.shortcuts) {
            g_variant_builder_add(&list, "(ssss)", path.c_str(), shortcut.id.c_str(), shortcut.description.c_str(),
                shortcut.preferred_trigger.c_str());
        }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssss))", &list));
}

// Passes calls on both interfaces to their handlers. The last branch of each choice needs no name
// check, since GDBus refuses undeclared methods before they get here. A method added to the XML
// needs its own branch, or it would end up in one of these.
void portal_call(GDBusConnection*, char const* sender, char const*, char const* interface, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    std::string name = method;
    if (std::strcmp(interface, "dev.quorvel.TestPortal") == 0) {
        if (name == "Activate")
            activate(parameters, invocation);
        else
            bindings(invocation);
        return;
    }
    if (name == "CreateSession")
        create_session(sender, parameters, invocation);
    else if (name == "BindShortcuts")
        bind_shortcuts(sender, parameters, invocation);
    else
        list_shortcuts(sender, parameters, invocation);
}

// Answers for "version" of GlobalShortcuts, the one property portal_xml declares.
GVariant* portal_property(GDBusConnection*, char const*, char const*, char const*, char const*, GError**, gpointer)
{
    return g_variant_new_uint32(1);
}

void on_name_acquired(GDBusConnection*, char const*, gpointer)
{
    // The flush matters: standard output to a pipe is buffered, and a test waiting for this line
    // would not see it otherwise.
    std::cout << "ready" << std::endl;
}

// Called both when the name cannot be had at the start and when it is lost later. Quitting the
// loop lets main return 1.
void on_name_lost(GDBusConnection*, char const* name, gpointer loop)
{
    std::cerr << "quorvel-test-portal: cannot own " << name << "\n";
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-global-shortcuts") == 0)
            portal.global_shortcuts = false;
    }
    GError* error = nullptr;
    // Connects to whatever session bus the environment names. GLib ends the process when a
    // connection obtained this way is closed by the bus, so the portal does not outlive a private
    // bus.
    portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (portal.bus == nullptr) {
        std::cerr << "quorvel-test-portal: " << error->message << "\n";
        g_error_free(error);
        return 1;
    }
    portal.portal_info = g_dbus_node_info_new_for_xml(portal_xml, nullptr);
    portal.session_info = g_dbus_node_info_new_for_xml(session_xml, nullptr);
    static GDBusInterfaceVTable const vtable{ portal_call, portal_property, nullptr, {} };
    // Without GlobalShortcuts the portal still serves its object, as a desktop whose portal
    // lacks that backend does.
    int first = portal.global_shortcuts ? 0 : 1;
    // Starting at 1 skips GlobalShortcuts and leaves only the test interface on the portal's path.
    for (int i = first; i < 2; ++i) {
        g_dbus_connection_register_object(
            portal.bus, portal_path, portal.portal_info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
    }
    auto* loop = g_main_loop_new(nullptr, FALSE);
    // The name is requested after the objects are registered, so a client that sees it owned, or
    // reads "ready", can call them at once.
    g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        on_name_acquired, on_name_lost, loop, nullptr);
    g_main_loop_run(loop);
    // The loop is quit only by on_name_lost, so getting here means the name is not ours.
    return 1;
}
