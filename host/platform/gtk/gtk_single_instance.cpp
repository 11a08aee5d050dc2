#include "platform/gtk/gtk_single_instance.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace quorvel::platform {

namespace {

constexpr char const* log_domain = "Quorvel";
// A running instance answers from its main loop; one stuck in a long task still answers
// well within this.
constexpr int handover_timeout_ms = 10'000;
// An instance that is ending (a restart after an update) releases the name a moment
// after it stops answering; a few tries see the name free.
constexpr int claim_attempts = 3;
constexpr auto retry_pause = std::chrono::milliseconds(200);

char const* action_name(LaunchRequest request)
{
    return request == LaunchRequest::Capture ? "capture" : "show";
}

// GApplication's own object path for an application id.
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

// Runs the request's action in the instance that holds the name and waits for its answer,
// so that an instance that is going away is noticed.
Result<void> hand_over(GDBusConnection* bus, std::string const& bundle_id, LaunchRequest request)
{
    auto token = launcher_activation_token();
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new_string(token.c_str()));
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
    if (!token.empty()) {
        g_variant_builder_add(&platform_data, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id", g_variant_new_string(token.c_str()));
    }
    GError* raw_error = nullptr;
    auto* reply = g_dbus_connection_call_sync(bus, bundle_id.c_str(), object_path(bundle_id).c_str(), "org.gtk.Actions",
        "Activate", g_variant_new("(sava{sv})", action_name(request), &parameter, &platform_data), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, handover_timeout_ms, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (reply == nullptr)
        return Error::from(error ? error->message : "no answer");
    g_variant_unref(reply);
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
    std::string const& bundle_id, LaunchRequest request, Takeover takeover)
{
    if (!g_application_id_is_valid(bundle_id.c_str())) {
        g_log(log_domain, G_LOG_LEVEL_WARNING, "`%s` is not an application id: running without single instance",
            bundle_id.c_str());
        return Claim{};
    }
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_DEFAULT_FLAGS | G_APPLICATION_ALLOW_REPLACEMENT
        | (takeover == Takeover::Replace ? G_APPLICATION_REPLACE : 0));

    std::string last_error;
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(retry_pause);
        GObjectPtr<GApplication> application(g_application_new(bundle_id.c_str(), flags));
        GError* raw_error = nullptr;
        // Without a session bus GApplication registers as a primary of its own: the start
        // goes on as before, only unreachable for later starts.
        if (!g_application_register(application.get(), nullptr, &raw_error)) {
            GErrorPtr error(raw_error);
            g_log(log_domain, G_LOG_LEVEL_WARNING, "running without single instance: %s",
                error ? error->message : "the application could not register");
            return Claim{};
        }
        if (!g_application_get_is_remote(application.get())) {
            std::unique_ptr<GtkSingleInstance> instance(new GtkSingleInstance(std::move(application)));
            return Claim{ Claim::Outcome::Primary, std::move(instance) };
        }
        if (takeover == Takeover::Replace)
            return Error::from("another instance holds `" + bundle_id + "` and does not let it go");
        auto* bus = g_application_get_dbus_connection(application.get());
        if (bus == nullptr)
            return Error::from("another instance is running, but the session bus is gone");
        auto handed = hand_over(bus, bundle_id, request);
        if (handed.is_ok())
            return Claim{ Claim::Outcome::HandedOver, nullptr };
        last_error = handed.error().message;
    }
    return Error::from("an instance of the application is running but does not answer: " + last_error);
}

GtkSingleInstance::GtkSingleInstance(GObjectPtr<GApplication> application)
    : m_application(std::move(application))
{
    add_action(action_name(LaunchRequest::Show));
    add_action(action_name(LaunchRequest::Capture));
    // A plain activation (a launcher that speaks the application interface) only shows.
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(m_application.get(), "name-lost", G_CALLBACK(on_name_lost), this);
}

GtkSingleInstance::~GtkSingleInstance()
{
    g_signal_handlers_disconnect_by_data(m_application.get(), this);
}

void GtkSingleInstance::add_action(char const* name)
{
    GObjectPtr<GSimpleAction> action(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_action), this);
    g_action_map_add_action(G_ACTION_MAP(m_application.get()), G_ACTION(action.get()));
}

void GtkSingleInstance::on_action(GSimpleAction* action, GVariant* parameter, gpointer self)
{
    auto* instance = static_cast<GtkSingleInstance*>(self);
    if (!instance->m_handler)
        return;
    LaunchHandover handover;
    handover.request = std::string_view(g_action_get_name(G_ACTION(action))) == action_name(LaunchRequest::Capture)
        ? LaunchRequest::Capture
        : LaunchRequest::Show;
    if (parameter != nullptr && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
        handover.activation_token = g_variant_get_string(parameter, nullptr);
    instance->m_handler(handover);
}

void GtkSingleInstance::on_activate(GApplication*, gpointer self)
{
    auto* instance = static_cast<GtkSingleInstance*>(self);
    if (instance->m_handler)
        instance->m_handler(LaunchHandover{});
}

gboolean GtkSingleInstance::on_name_lost(GApplication*, gpointer)
{
    // A newer start took the name over (only automation starts do): this one keeps running,
    // but later starts reach the newer one.
    g_log(log_domain, G_LOG_LEVEL_MESSAGE, "another instance took over; later starts go to it");
    return TRUE;
}

} // namespace quorvel::platform
