/*
 * Keeps system-wide shortcuts bound through the desktop portal over D-Bus. add and remove edit a
 * map of triggers and then call rebind, which closes the old session and asks for a new one; when
 * the portal hands over the session, bind sends the whole map. Both steps go through send_request,
 * whose answer arrives later as a signal on the main context, so that context has to run. Key
 * presses come in as Activated signals and are matched against the current session and the map.
 * Late answers are recognised by a generation number, and callbacks hold weak pointers because
 * they can outlast the object.
 */
#include "platform/freedesktop/portal_shortcuts.h"

#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace quorvel::platform {

namespace {

constexpr char const* portal_name = "org.freedesktop.portal.Desktop";
constexpr char const* portal_path = "/org/freedesktop/portal/desktop";
constexpr char const* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";
// The portal starts on the first call when the bus can start it; that takes a moment.
constexpr int probe_timeout_ms = 10'000;

// The portal's answer to one request: the Response code (0 success, 1 cancelled by the user,
// 2 other) and its results, or a failed call.
using ResponseHandler = std::function<void(guint32 response, GVariant* results, std::string const& error)>;

// One request in flight, shared by two heap-allocated handles: the Response subscription owns one,
// the method call's callback the other. It lives until both are gone.
struct PendingRequest {
    GObjectPtr<GDBusConnection> bus;
    guint subscription = 0;
    bool answered = false;
    ResponseHandler done;

    void answer(guint32 response, GVariant* results, std::string const& error)
    {
        // A failed call and a Response signal can both lead here; the flag lets the first one
        // through, so `done` runs at most once.
        if (answered)
            return;
        answered = true;
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        done(response, results, error);
    }
};

using PendingHandle = std::shared_ptr<PendingRequest>;

// Our part of the portal's request and session paths: the unique name without its colon, dots as
// underscores.
std::string sender_element(GDBusConnection* bus)
{
    // A unique name of ":1.42" becomes "1_42". A connection without a unique name gives an empty
    // element.
    auto const* unique = g_dbus_connection_get_unique_name(bus);
    std::string name = unique != nullptr ? unique : "";
    if (!name.empty() && name.front() == ':')
        name.erase(0, 1);
    for (auto& c : name) {
        if (c == '.')
            c = '_';
    }
    return name;
}

void on_response(
    GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
{
    // A copy: answering unsubscribes, which may free the subscription's own handle.
    auto pending = *static_cast<PendingHandle*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    // "@a{sv}" gives us our own reference to the results, released below once the handler has run.
    // A handler that wants to keep the results must take a reference of its own.
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    pending->answer(response, results, {});
    g_variant_unref(results);
}

void on_called(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the handle that send_request allocated, so it is freed on either way out.
    std::unique_ptr<PendingHandle> pending(static_cast<PendingHandle*>(data));
    GError* raw_error = nullptr;
    auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    GErrorPtr error(raw_error);
    if (reply == nullptr) {
        (*pending)->answer(2, nullptr, error ? error->message : "the portal did not answer");
        return;
    }
    // A reply means no more than that the portal took the request. The outcome comes through
    // on_response, and the subscription's handle keeps the request alive until then.
    g_variant_unref(reply);
}

// Calls a portal method that answers through a Request object: the Response signal is
// subscribed before the call, on the path the handle token makes, so it cannot be missed.
void send_request(
    GDBusConnection* bus, char const* method, GVariant* parameters, std::string const& token, ResponseHandler done)
{
    // With the sender "1_42" and the token "quorvel1" this is
    // "/org/freedesktop/portal/desktop/request/1_42/quorvel1". The token must be the one sent as
    // handle_token in `parameters`, or the signal arrives on another path and `done` is not
    // called.
    auto path = std::string(portal_path) + "/request/" + sender_element(bus) + "/" + token;
    auto pending = std::make_shared<PendingRequest>();
    pending->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    pending->done = std::move(done);
    pending->subscription = g_dbus_connection_signal_subscribe(bus, portal_name, "org.freedesktop.portal.Request",
        "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, new PendingHandle(pending),
        [](gpointer data) { delete static_cast<PendingHandle*>(data); });
    // The default timeout (-1) covers the method reply, not the time the user takes to decide:
    // that wait ends with the Response signal.
    g_dbus_connection_call(bus, portal_name, portal_path, shortcuts_interface, method, parameters,
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_called, new PendingHandle(pending));
}

std::string describe(guint32 response, std::string const& error)
{
    // A failed call comes with code 2 and a text; the text says more, so it goes first.
    if (!error.empty())
        return error;
    return response == 1 ? "the user declined" : "the portal gave up (response " + std::to_string(response) + ")";
}

} // namespace

std::string shortcut_refusal()
{
    return "this desktop offers no global shortcuts to programs (no GlobalShortcuts portal): bind the command "
           "`quorvel --capture` to a key in the desktop's keyboard settings instead";
}

// Held by shared_ptr so that callbacks can keep weak pointers to it: an answer that comes after
// the PortalShortcuts is gone finds nothing to lock and is dropped.
struct PortalShortcuts::State : std::enable_shared_from_this<PortalShortcuts::State> {
    GObjectPtr<GDBusConnection> bus;
    std::string description;
    Log log;
    // Keyed by trigger, which is also the id sent to the portal. std::less<> lets on_activated
    // look up a string_view.
    std::map<std::string, Handler, std::less<>> shortcuts;
    // Empty while no session is open, also between a change and the portal's answer to it;
    // activations are ignored during that time.
    std::string session;
    // Each change starts a new bind; answers that belong to an older one are dropped.
    unsigned generation = 0;
    unsigned tokens = 0;
    guint activated = 0;

    // The counter runs on across binds, so request paths do not repeat. The first add uses
    // quorvel1 and quorvel2 for CreateSession, then quorvel3 for BindShortcuts.
    std::string next_token() { return "quorvel" + std::to_string(++tokens); }

    void close_session()
    {
        if (session.empty())
            return;
        close(session);
        session.clear();
    }

    void close(std::string const& handle) const
    {
        // Sent without a callback: nobody waits for the result or hears of a failure.
        g_dbus_connection_call(bus.get(), portal_name, handle.c_str(), "org.freedesktop.portal.Session", "Close",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    void rebind()
    {
        // Raised before the check for an empty map, so that removing the last shortcut also
        // outdates a CreateSession still under way. An add makes generation 1, a remove makes it
        // 2, and the answer carrying 1 is then stale.
        auto bind_generation = ++generation;
        close_session();
        if (shortcuts.empty())
            return;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        auto token = next_token();
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
        std::weak_ptr<State> weak = shared_from_this();
        send_request(bus.get(), "CreateSession", g_variant_new("(a{sv})", &options), token,
            [weak, bind_generation](guint32 response, GVariant* results, std::string const& error) {
                auto self = weak.lock();
                if (!self)
                    return;
                std::string handle;
                // A failed call passes null results, so they are tested as well as the code.
                if (response == 0 && results != nullptr) {
                    // Documented as a string, though it is an object path; take either.
                    GVariant* value = g_variant_lookup_value(results, "session_handle", nullptr);
                    if (value != nullptr
                        && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                            || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)))
                        handle = g_variant_get_string(value, nullptr);
                    if (value != nullptr)
                        g_variant_unref(value);
                }
                // This comes before the failure is logged, so an outdated failure stays silent. An
                // outdated success did open a session, which has to be closed here because
                // `session` does not record it.
                if (bind_generation != self->generation) {
                    if (!handle.empty())
                        self->close(handle);
                    return;
                }
                if (handle.empty()) {
                    self->log("the desktop opened no shortcut session: "
                        + (response == 0 ? std::string("no session handle") : describe(response, error)));
                    return;
                }
                // Set first: bind reads the session from here.
                self->session = handle;
                self->bind(bind_generation);
            });
    }

    void bind(unsigned bind_generation)
    {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (auto const& [trigger, handler] : shortcuts) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(description.c_str()));
            g_variant_builder_add(&properties, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
            // Adding the builder ends it and uses it up, which is why each shortcut starts a fresh
            // one.
            g_variant_builder_add(&list, "(sa{sv})", trigger.c_str(), &properties);
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        auto token = next_token();
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        std::weak_ptr<State> weak = shared_from_this();
        send_request(bus.get(), "BindShortcuts",
            g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &options), token,
            [weak, bind_generation](guint32 response, GVariant*, std::string const& error) {
                auto self = weak.lock();
                // A refusal is logged and nothing else: the session stays set until the next
                // change closes it.
                if (!self || bind_generation != self->generation || response == 0)
                    return;
                self->log("the desktop did not bind the shortcut: " + describe(response, error));
            });
    }

    static void on_activated(
        GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
    {
        // The locked pointer keeps the state alive until the handler returns, even if the handler
        // destroys the PortalShortcuts.
        auto self = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!self)
            return;
        gchar const* session = nullptr;
        gchar const* id = nullptr;
        guint64 timestamp = 0;
        GVariant* options = nullptr;
        // The session and id point into `parameters`, while `options` is our own reference. The
        // token below points into `options`, so it is copied before that reference goes.
        g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
        Activation activation;
        gchar const* token = nullptr;
        if (g_variant_lookup(options, "activation_token", "&s", &token))
            activation.activation_token = token;
        g_variant_unref(options);
        // The subscription does not filter by session, so a late press from a session already
        // closed is dropped here.
        if (self->session.empty() || self->session != session)
            return;
        auto found = self->shortcuts.find(std::string_view(id));
        if (found == self->shortcuts.end())
            return;
        // A copy: the handler may remove this very shortcut.
        auto handler = found->second;
        handler(activation);
    }
};

// Reads the interface's version property and ignores its value: getting one proves that the
// interface is there. Any failure, a timeout included, counts as Missing. The call blocks the
// calling thread for up to ten seconds.
PortalState PortalShortcuts::probe(GDBusConnection* bus)
{
    if (bus == nullptr)
        return PortalState::Missing;
    GError* raw_error = nullptr;
    auto* reply = g_dbus_connection_call_sync(bus, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        probe_timeout_ms, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (reply == nullptr)
        return PortalState::Missing;
    g_variant_unref(reply);
    return PortalState::Offered;
}

PortalShortcuts::PortalShortcuts(GDBusConnection* bus, std::string description, Log log)
    : m_state(std::make_shared<State>())
{
    m_state->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    m_state->description = std::move(description);
    m_state->log = std::move(log);
    // One subscription serves every session this object opens. Its weak pointer is a heap copy
    // that GIO frees through the last argument.
    m_state->activated = g_dbus_connection_signal_subscribe(bus, portal_name, shortcuts_interface, "Activated",
        portal_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, State::on_activated, new std::weak_ptr<State>(m_state),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

PortalShortcuts::~PortalShortcuts()
{
    g_dbus_connection_signal_unsubscribe(m_state->bus.get(), m_state->activated);
    // The state can outlive this object for a moment when a callback destroys it; the new
    // generation makes answers to its open requests stale.
    ++m_state->generation;
    m_state->close_session();
}

// Success means registered, not bound: the portal's answer comes later. A duplicate trigger keeps
// the first handler and leaves the session alone.
Result<void> PortalShortcuts::add(std::string const& trigger, Handler on_activated)
{
    if (m_state->shortcuts.contains(trigger))
        return Error::from("the key combination is already registered");
    m_state->shortcuts.emplace(trigger, std::move(on_activated));
    m_state->rebind();
    return {};
}

void PortalShortcuts::remove(std::string const& trigger)
{
    // An unknown trigger must not cost the other shortcuts their session, so nothing is rebound.
    if (m_state->shortcuts.erase(trigger) == 0)
        return;
    m_state->rebind();
}

std::string const& PortalShortcuts::session() const
{
    // A reference to the live string, which changes with every rebind; copy it to compare sessions
    // later.
    return m_state->session;
}

} // namespace quorvel::platform
