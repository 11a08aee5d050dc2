#include "platform/gtk/gtk_single_instance.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

namespace quorvel::platform {

namespace {

constexpr char const* log_domain = "Quorvel";
// A running instance answers from its main loop; one stuck in a long task still answers
// well within this.
constexpr int handover_timeout_ms = 10'000;
// The bus daemon answers at once.
constexpr int bus_timeout_ms = 5'000;
// An instance that is ending (a restart after an update) releases the name a moment
// after it stops answering; a few tries see the name free.
constexpr int claim_attempts = 3;
constexpr auto retry_pause = std::chrono::milliseconds(200);

constexpr char const* launch_interface = "dev.quorvel.Launch";
constexpr char const* launch_introspection = R"(<node>
  <interface name="dev.quorvel.Launch">
    <method name="Request">
      <arg type="s" name="request" direction="in"/>
      <arg type="s" name="activation_token" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr char const* bus_name = "org.freedesktop.DBus";
constexpr char const* bus_path = "/org/freedesktop/DBus";

// RequestName's flags and answers, as the bus daemon defines them.
constexpr guint32 name_allow_replacement = 0x1;
constexpr guint32 name_replace_existing = 0x2;
constexpr guint32 name_do_not_queue = 0x4;
constexpr guint32 name_primary_owner = 1;
constexpr guint32 name_already_owner = 4;

struct VariantUnref {
    void operator()(GVariant* value) const
    {
        if (value != nullptr)
            g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

char const* request_name(LaunchRequest request)
{
    switch (request) {
    case LaunchRequest::Capture:
        return "capture";
    case LaunchRequest::Background:
        return "background";
    case LaunchRequest::Action:
        return "action";
    case LaunchRequest::Show:
        break;
    }
    return "show";
}

// The object path for an application id, as desktop conventions derive it.
std::string object_path(std::string const& bundle_id)
{
    std::string path = "/" + bundle_id;
    for (auto& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

GDBusInterfaceInfo* launch_interface_info()
{
    // Parsed once; lives as long as the program.
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(launch_introspection, nullptr);
    return node != nullptr ? g_dbus_node_info_lookup_interface(node, launch_interface) : nullptr;
}

// The program a process runs, as the kernel names it.
std::filesystem::path process_program(pid_t pid)
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::filesystem::path() : program;
}

// Hands the request to the instance that holds the name and waits for its answer, so that an
// instance that is going away is noticed.
// An action goes over as "action:<n>".
std::string request_text(LaunchRequest request, int action)
{
    std::string text = request_name(request);
    if (request == LaunchRequest::Action)
        text += ":" + std::to_string(action);
    return text;
}

// The number of "action:<n>" for one of the eight actions; 0 for anything else.
int action_number(std::string_view text)
{
    constexpr std::string_view prefix = "action:";
    if (text.size() != prefix.size() + 1 || !text.starts_with(prefix))
        return 0;
    char digit = text.back();
    return digit >= '1' && digit <= '8' ? digit - '0' : 0;
}

Result<void> hand_over(GDBusConnection* bus, std::string const& bundle_id, std::string const& request, bool& refused)
{
    auto token = launcher_activation_token();
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, bundle_id.c_str(), object_path(bundle_id).c_str(),
        launch_interface, "Request", g_variant_new("(ss)", request.c_str(), token.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, handover_timeout_ms, nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!reply) {
        refused = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
        return Error::from(error ? error->message : "no answer");
    }
    return {};
}

} // namespace

std::string launcher_activation_token()
{
    for (auto const* name : { "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID" }) {
        auto const* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

Result<GtkSingleInstance::Claim> GtkSingleInstance::claim(
    std::string const& bundle_id, LaunchRequest request, ClaimOptions const& options)
{
    if (!g_application_id_is_valid(bundle_id.c_str())) {
        g_log(log_domain, G_LOG_LEVEL_WARNING, "`%s` is not an application id: running without single instance",
            bundle_id.c_str());
        return Claim{};
    }
    GError* raw_error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
        // Without a session bus the start goes on, only unreachable for later starts.
        GErrorPtr error(raw_error);
        g_log(log_domain, G_LOG_LEVEL_WARNING, "running without single instance: %s",
            error ? error->message : "no session bus");
        return Claim{};
    }

    // Taken now, while the program is where it was started from: an update moves the running
    // program's folder aside and puts the new one at the same path, whose starts are ours too.
    std::error_code resolve_error;
    auto trusted = options.trusted_program.empty() ? std::filesystem::read_symlink("/proc/self/exe", resolve_error)
                                                   : std::filesystem::canonical(options.trusted_program, resolve_error);
    if (resolve_error)
        return Error::from("cannot tell which program this is: " + resolve_error.message());

    std::unique_ptr<GtkSingleInstance> instance(new GtkSingleInstance(std::move(bus), bundle_id, std::move(trusted)));
    // Served before the name is ours: a start that sees us as the owner finds the object there.
    TRY(instance->export_launch_object());

    guint32 flags = name_do_not_queue;
    if (options.replacement == Replacement::Allowed)
        flags |= name_allow_replacement;
    if (options.takeover == Takeover::Replace)
        flags |= name_replace_existing;

    std::string last_error;
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(retry_pause);
        raw_error = nullptr;
        VariantPtr reply(g_dbus_connection_call_sync(instance->m_bus.get(), bus_name, bus_path, bus_name, "RequestName",
            g_variant_new("(su)", bundle_id.c_str(), flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            bus_timeout_ms, nullptr, &raw_error));
        GErrorPtr error(raw_error);
        if (!reply)
            return Error::from(
                std::string("cannot claim `") + bundle_id + "`: " + (error ? error->message : "no answer"));
        guint32 answer = 0;
        g_variant_get(reply.get(), "(u)", &answer);
        if (answer == name_primary_owner || answer == name_already_owner) {
            instance->m_owns_name = true;
            instance->watch_name_lost();
            return Claim{ Claim::Outcome::Primary, std::move(instance) };
        }
        if (options.takeover == Takeover::Replace)
            return Error::from("another instance holds `" + bundle_id + "` and does not let it go");
        bool refused = false;
        auto handed = hand_over(instance->m_bus.get(), bundle_id, request_text(request, options.action), refused);
        if (handed.is_ok())
            return Claim{ Claim::Outcome::HandedOver, nullptr };
        if (refused)
            return Error::from("the running instance refused the request: " + handed.error().message);
        last_error = handed.error().message;
    }
    return Error::from("an instance of the application is running but does not answer: " + last_error);
}

GtkSingleInstance::GtkSingleInstance(
    GObjectPtr<GDBusConnection> bus, std::string bundle_id, std::filesystem::path trusted_program)
    : m_bus(std::move(bus))
    , m_bundle_id(std::move(bundle_id))
    , m_trusted_program(std::move(trusted_program))
{
}

GtkSingleInstance::~GtkSingleInstance()
{
    if (m_name_lost != 0)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_name_lost);
    if (m_registration != 0)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
    // The connection is shared and may outlive us: the name goes now, not when it closes.
    if (m_owns_name)
        g_dbus_connection_call(m_bus.get(), bus_name, bus_path, bus_name, "ReleaseName",
            g_variant_new("(s)", m_bundle_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

Result<void> GtkSingleInstance::export_launch_object()
{
    static GDBusInterfaceVTable const vtable{ &GtkSingleInstance::on_method_call, nullptr, nullptr, {} };
    auto* info = launch_interface_info();
    if (info == nullptr)
        return Error::from("the launch interface does not parse");
    GError* raw_error = nullptr;
    m_registration = g_dbus_connection_register_object(
        m_bus.get(), object_path(m_bundle_id).c_str(), info, &vtable, this, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (m_registration == 0)
        return Error::from(std::string("cannot serve later starts: ") + (error ? error->message : "unknown error"));
    return {};
}

void GtkSingleInstance::watch_name_lost()
{
    m_name_lost = g_dbus_connection_signal_subscribe(m_bus.get(), bus_name, bus_name, "NameLost", bus_path,
        m_bundle_id.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &GtkSingleInstance::on_name_lost, this, nullptr);
}

Result<void> GtkSingleInstance::check_caller(char const* sender) const
{
    if (sender == nullptr)
        return Error::from("the caller has no name on the bus");
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), bus_name, bus_path, bus_name, "GetConnectionCredentials",
        g_variant_new("(s)", sender), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, bus_timeout_ms, nullptr,
        &raw_error));
    GErrorPtr error(raw_error);
    if (!reply)
        return Error::from(std::string("the bus does not say who ") + sender + " is: " + (error ? error->message : ""));
    VariantPtr credentials(g_variant_get_child_value(reply.get(), 0));
    guint32 pid = 0;
    guint32 uid = 0;
    if (!g_variant_lookup(credentials.get(), "ProcessID", "u", &pid)
        || !g_variant_lookup(credentials.get(), "UnixUserID", "u", &uid))
        return Error::from(std::string("the bus does not say which process ") + sender + " is");
    if (uid != ::geteuid())
        return Error::from("process " + std::to_string(pid) + " belongs to another user");
    auto program = process_program(static_cast<pid_t>(pid));
    if (program != m_trusted_program)
        return Error::from("process " + std::to_string(pid) + " runs "
            + (program.empty() ? std::string("a program we cannot see") : "`" + program.string() + "`") + ", not `"
            + m_trusted_program.string() + "`");
    return {};
}

void GtkSingleInstance::on_method_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const*,
    gchar const* method_name, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* instance = static_cast<GtkSingleInstance*>(self);
    auto checked = instance->check_caller(sender);
    if (checked.is_error()) {
        g_log(log_domain, G_LOG_LEVEL_WARNING, "refused a request from another program: %s",
            checked.error().message.c_str());
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", checked.error().message.c_str());
        return;
    }
    gchar const* request = nullptr;
    gchar const* token = nullptr;
    g_variant_get(parameters, "(&s&s)", &request, &token);
    std::string_view const name(request);
    std::optional<LaunchRequest> known;
    for (auto each : { LaunchRequest::Show, LaunchRequest::Capture, LaunchRequest::Background }) {
        if (name == request_name(each))
            known = each;
    }
    auto const action = action_number(name);
    if (action != 0)
        known = LaunchRequest::Action;
    if (std::string_view(method_name) != "Request" || !known) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
            "the request is `show`, `capture`, `background` or `action:<1-8>`");
        return;
    }
    LaunchHandover handover{ *known, token, action };
    if (instance->m_handler)
        instance->m_handler(handover);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void GtkSingleInstance::on_name_lost(
    GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*, gpointer self)
{
    // A newer start took the name over (only automation builds let one): this one keeps
    // running, but later starts reach the newer one.
    static_cast<GtkSingleInstance*>(self)->m_owns_name = false;
    g_log(log_domain, G_LOG_LEVEL_MESSAGE, "another instance took over; later starts go to it");
}

} // namespace quorvel::platform
