/*
 * Reads and sets the seat's selections through the wlr data-control protocol. On the reading side,
 * events introduce an offer, list its mime types and then name it as a selection; a request hands
 * the current offer the writing end of a pipe and returns the reading end. On the writing side,
 * each text offered becomes a source kept in a list, which answers send events until the
 * compositor cancels it. Both sides advance only while the connection's events are dispatched, and
 * only the writing of an answer leaves that thread.
 */
#include "platform/wayland/data_control.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

namespace {

// Best first: what GTK and Qt offer for plain text, then the X11 names XWayland brings over.
constexpr std::array<std::string_view, 5> text_types{ "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
    "STRING" };

constexpr std::string_view html_type = "text/html";

// A reader that stops reading must not hold up the thread that serves the selection.
constexpr int send_timeout_ms = 5000;

// Clipboard managers read this value for the hint.
constexpr std::string_view secret_hint_value = "secret";

} // namespace

std::vector<std::string_view> offered_types(Sensitivity sensitivity)
{
    // The hint is added beside the text types and replaces none of them: a plain text gets 5
    // entries, a secret one 6.
    std::vector<std::string_view> types(text_types.begin(), text_types.end());
    if (sensitivity == Sensitivity::Secret)
        types.push_back(password_manager_hint);
    return types;
}

// The result may be a view into `text`, so it must not outlive that string. Any type other than
// the hint gets the text itself, whichever of the text types was asked for.
std::string_view answer_for(std::string_view mime_type, std::string const& text)
{
    return mime_type == password_manager_hint ? secret_hint_value : std::string_view(text);
}

// One selection as its owner offers it. Its address is the listener's data, so it stays on the
// heap while its proxy lives.
struct DataControl::Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    std::vector<std::string> mime_types;
};

// One text of ours with all that is needed to answer for it. The owner pointer lets the static
// handlers reach the counter and the list of sources.
struct DataControl::Source {
    DataControl* owner = nullptr;
    zwlr_data_control_source_v1* proxy = nullptr;
    Selection which = Selection::Clipboard;
    std::string text;
    // Set only for formatted text; without it "text/html" is not offered.
    std::optional<std::string> html;
};

Result<std::unique_ptr<DataControl>> DataControl::create(Connection& connection)
{
    auto* seat = connection.seat();
    if (seat == nullptr)
        return Error::from("the compositor has no seat");
    std::unique_ptr<DataControl> control(new DataControl());
    control->m_manager
        = static_cast<zwlr_data_control_manager_v1*>(connection.bind(&zwlr_data_control_manager_v1_interface, 2));
    if (control->m_manager == nullptr)
        return Error::from("the compositor offers no data control");
    // The version bound may be lower than the 2 asked for, and version 1 knows no primary
    // selection.
    control->m_has_primary = zwlr_data_control_manager_v1_get_version(control->m_manager) >= 2;
    control->m_device = zwlr_data_control_manager_v1_get_data_device(control->m_manager, seat);
    static zwlr_data_control_device_v1_listener const listener{ &DataControl::on_data_offer, &DataControl::on_selection,
        &DataControl::on_finished, &DataControl::on_primary_selection };
    // The listener must be in place before the round trip, or the events for the current
    // selections would find no handler. It holds the object's bare address, which stays valid as
    // the object is on the heap and cannot be copied.
    zwlr_data_control_device_v1_add_listener(control->m_device, &listener, control.get());
    // The current selections arrive right after the device is made.
    TRY(connection.roundtrip());
    return control;
}

// Also runs when create gives up halfway, hence the null checks. Destroying the proxies needs the
// connection still open, so this object must go before it does.
DataControl::~DataControl()
{
    for (auto& [proxy, offer] : m_offers)
        zwlr_data_control_offer_v1_destroy(proxy);
    for (auto& source : m_sources)
        zwlr_data_control_source_v1_destroy(source->proxy);
    if (m_device != nullptr)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager != nullptr)
        zwlr_data_control_manager_v1_destroy(m_manager);
}

void DataControl::on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy)
{
    auto* self = static_cast<DataControl*>(data);
    auto offer = std::make_unique<Offer>();
    offer->proxy = proxy;
    static zwlr_data_control_offer_v1_listener const listener{ &DataControl::on_offer_mime };
    zwlr_data_control_offer_v1_add_listener(proxy, &listener, offer.get());
    // Kept by proxy until a selection event names it; its mime types come in between, one event
    // each.
    self->m_offers[proxy] = std::move(offer);
}

void DataControl::on_offer_mime(void* data, zwlr_data_control_offer_v1*, char const* mime_type)
{
    static_cast<Offer*>(data)->mime_types.emplace_back(mime_type);
}

// Makes `offer` the current one and releases the one before it. A null offer means the selection
// is now empty, so the old offer goes and later requests return nothing.
void DataControl::replace(Selection which, zwlr_data_control_offer_v1* offer)
{
    auto& current = which == Selection::Clipboard ? m_clipboard : m_primary;
    if (current != nullptr && current != offer) {
        m_offers.erase(current);
        zwlr_data_control_offer_v1_destroy(current);
    }
    current = offer;
}

void DataControl::on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<DataControl*>(data)->replace(Selection::Clipboard, offer);
}

void DataControl::on_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    static_cast<DataControl*>(data)->replace(Selection::Primary, offer);
}

void DataControl::on_finished(void* data, zwlr_data_control_device_v1*)
{
    // Only noted here; the device itself is destroyed with the object.
    static_cast<DataControl*>(data)->m_finished = true;
}

std::optional<UniqueFd> DataControl::request_text(Selection which)
{
    auto* current = which == Selection::Clipboard ? m_clipboard : m_primary;
    if (current == nullptr)
        return std::nullopt;
    auto const& offered = m_offers.at(current)->mime_types;
    // The search runs over our list, so our preference decides and not the owner's order: an offer
    // of "STRING" and then "text/plain" yields "text/plain", third in our list against fifth.
    auto type = std::find_if(text_types.begin(), text_types.end(),
        [&](std::string_view wanted) { return std::find(offered.begin(), offered.end(), wanted) != offered.end(); });
    if (type == text_types.end())
        return std::nullopt;
    return request(which, *type);
}

std::optional<UniqueFd> DataControl::request_html(Selection which)
{
    auto* current = which == Selection::Clipboard ? m_clipboard : m_primary;
    if (current == nullptr)
        return std::nullopt;
    auto const& offered = m_offers.at(current)->mime_types;
    if (std::find(offered.begin(), offered.end(), html_type) == offered.end())
        return std::nullopt;
    return request(which, html_type);
}

// The callers have checked that the selection has an offer and that it lists `type`.
std::optional<UniqueFd> DataControl::request(Selection which, std::string_view type)
{
    auto* current = which == Selection::Clipboard ? m_clipboard : m_primary;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // The view is copied into a string because the protocol call needs a terminating zero. The
    // call only queues the request; nothing reaches the pipe before the connection is flushed.
    zwlr_data_control_offer_v1_receive(current, std::string(type).c_str(), writer.get());
    // The request carries a copy of the writing end: ours closes here, so the reader sees the
    // end of the text once the owner closes its copy.
    return reader;
}

void DataControl::offer_text(Selection which, std::string text, Sensitivity sensitivity)
{
    offer(which, std::move(text), std::nullopt, sensitivity);
}

void DataControl::offer_formatted(Selection which, std::string text, std::string html)
{
    offer(which, std::move(text), std::move(html), Sensitivity::Plain);
}

void DataControl::offer(Selection which, std::string text, std::optional<std::string> html, Sensitivity sensitivity)
{
    // Setting the primary selection needs version 2, so on an older compositor the call does
    // nothing and owns() stays false.
    if (which == Selection::Primary && !m_has_primary)
        return;
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->which = which;
    source->text = std::move(text);
    source->html = std::move(html);
    source->proxy = zwlr_data_control_manager_v1_create_data_source(m_manager);
    static zwlr_data_control_source_v1_listener const listener{ &DataControl::on_send, &DataControl::on_cancelled };
    zwlr_data_control_source_v1_add_listener(source->proxy, &listener, source.get());
    // Formatted first: a program takes the first type it understands.
    if (source->html)
        zwlr_data_control_source_v1_offer(source->proxy, std::string(html_type).c_str());
    // All types must be announced before the source is set as a selection; the protocol treats a
    // later one as an error. A formatted text announces 6 types: HTML and the 5 for text.
    for (auto type : offered_types(sensitivity))
        zwlr_data_control_source_v1_offer(source->proxy, std::string(type).c_str());
    if (which == Selection::Clipboard)
        zwlr_data_control_device_v1_set_selection(m_device, source->proxy);
    else
        zwlr_data_control_device_v1_set_primary_selection(m_device, source->proxy);
    // An earlier source for the same selection stays in the list until its cancelled event
    // arrives, so two may be there for a while.
    m_sources.push_back(std::move(source));
}

bool DataControl::owns(Selection which) const
{
    // Follows the cancelled events: after another program takes the selection this stays true
    // until that event is dispatched.
    return std::any_of(
        m_sources.begin(), m_sources.end(), [which](auto const& source) { return source->which == which; });
}

void DataControl::on_send(void* data, zwlr_data_control_source_v1*, char const* mime_type, int fd)
{
    auto* source = static_cast<Source*>(data);
    // Counted when asked, before anything is written, and for every type, the hint included.
    ++source->owner->m_sent;
    // Written on a thread of its own: the reader may be the thread that dispatches our events.
    auto answer
        = source->html && mime_type == html_type ? *source->html : std::string(answer_for(mime_type, source->text));
    // The thread owns a copy of the answer and the descriptor, so it may outlast both the source
    // and this object. Closing the descriptor at the end tells the reader that the text is
    // complete.
    std::thread([fd, text = std::move(answer)] {
        // A reader that went away gives EPIPE here rather than a signal that ends the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        UniqueFd target(fd);
        (void)write_all(target.get(), text, send_timeout_ms);
    }).detach();
}

void DataControl::on_cancelled(void* data, zwlr_data_control_source_v1*)
{
    auto* source = static_cast<Source*>(data);
    auto& sources = source->owner->m_sources;
    // The proxy goes first, since erasing the entry frees the Source that holds it; `source` must
    // not be used after that.
    zwlr_data_control_source_v1_destroy(source->proxy);
    sources.erase(std::find_if(
        sources.begin(), sources.end(), [source](auto const& candidate) { return candidate.get() == source; }));
}

} // namespace quorvel::platform::wayland
