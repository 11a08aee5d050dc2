#include "loopback/loopback_service.h"

#include <algorithm>
#include <limits>

#include "loopback/loopback_listener.h"
#include "loopback/loopback_socket.h"
#include "loopback/request_outcome.h"

namespace quorvel::loopback {

namespace {

Error invalid_argument(std::string_view name, std::string_view expected)
{
    return Error::from("invalid argument `" + std::string(name) + "`: expected " + std::string(expected));
}

std::optional<std::uint16_t> port_number(Json const& value)
{
    // Fractions and text such as 80.5 or "80" stop here instead of being converted.
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Checked at 64 bits before the cast, which would turn 65536 into 0.
        if (number > std::numeric_limits<std::uint16_t>::max())
            return std::nullopt;
        return static_cast<std::uint16_t>(number);
    }
    auto number = value.get<std::int64_t>();
    // The cast would turn -1 into 65535, so the sign is checked too.
    if (number < 0 || number > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

std::optional<std::uint16_t> port_number(double value)
{
    if (!(value >= 0 && value <= std::numeric_limits<std::uint16_t>::max()) || value != static_cast<int>(value))
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A missing or null member reads as absent.
Json const* member(Json const& object, char const* name)
{
    auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return nullptr;
    // Points into the caller's JSON, so it must not outlive that object.
    return &*found;
}

// The config's members; the bridge has checked that it is an object.
Result<ListenerSettings> read_settings(std::optional<Json> const& config)
{
    ListenerSettings settings;
    if (!config)
        return settings;

    if (auto const* ports = member(*config, "ports")) {
        constexpr auto expected_ports = "a non-empty list of port numbers (0 to 65535)";
        if (!ports->is_array() || ports->empty())
            return invalid_argument("config.ports", expected_ports);
        settings.ports.emplace();
        for (auto const& entry : *ports) {
            auto port = port_number(entry);
            if (!port)
                return invalid_argument("config.ports", expected_ports);
            settings.ports->push_back(*port);
        }
    }
    if (auto const* response = member(*config, "response")) {
        if (!response->is_string())
            return invalid_argument("config.response", "text (an HTML page)");
        settings.response = response->get<std::string>();
    }
    return settings;
}

} // namespace

// An empty sink is replaced by one that drops its lines, so it can be called without a test.
LoopbackService::LoopbackService(std::string site_url, EventEmitter& events, LogSink log)
    : m_site_url(std::move(site_url))
    , m_events(events)
    , m_log(log ? std::move(log) : [](std::string_view) {})
{
}

LoopbackService::~LoopbackService()
{
    // The listeners hold a reference to the emitter, so the emitter has to outlive this wait for
    // their threads.
    std::lock_guard guard(m_lock);
    m_listeners.clear();
}

Result<std::uint16_t> LoopbackService::start(std::optional<Json> const& config, std::string const& window_label)
{
    auto settings = TRY(read_settings(config));
    auto listener = TRY(LoopbackListener::create(std::move(settings),
        ListenerContext{ .events = m_events, .log = m_log, .site_url = m_site_url, .window_label = window_label }));
    auto port = listener->port();

    std::lock_guard guard(m_lock);
    // Listeners that have captured their address are done; their threads have ended.
    std::erase_if(m_listeners, [](auto const& running) { return running->has_stopped(); });
    m_listeners.push_back(std::move(listener));
    return port;
}

Result<void> LoopbackService::cancel(double port)
{
    auto number = port_number(port);
    if (!number)
        return invalid_argument("port", "a port number (0 to 65535)");
    return send_to_loopback(*number, std::string_view(cancel_marker.data(), cancel_marker.size()));
}

} // namespace quorvel::loopback
