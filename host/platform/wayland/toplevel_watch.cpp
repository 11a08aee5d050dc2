/*
 * Mirrors the compositor's list of open windows through the wlroots foreign-toplevel protocol and
 * lets callers look up or activate one. `connect` fills the table with two roundtrips on the
 * calling thread, then hands the connection to a display thread. From then on the listener
 * callbacks change the table as events arrive, and the public methods reach it by sending a task
 * through `on_loop`. Callers get plain copies with an id, not pointers into the table.
 */
#include "platform/wayland/toplevel_watch.h"

#include <map>
#include <utility>

#include "platform/wayland/connection.h"
#include "platform/wayland/display_thread.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

namespace {

constexpr char const* manager_interface = "zwlr_foreign_toplevel_manager_v1";

// The listener's user data for one window, so its address must hold until the proxy is destroyed;
// the `unique_ptr` in `open` sees to that.
struct Toplevel {
    Toplevels* owner = nullptr;
    std::uint64_t id = 0;
    zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
    std::string title;
    std::string app_id;
    bool activated = false;
    // A state arrives whole with the next "done".
    bool pending_activated = false;
};

} // namespace

struct Toplevels {
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    wl_seat* seat = nullptr;
    // Ids count up and are not given out twice, while the address of a destroyed proxy can come
    // back for a new window. That is why callers hold the id and not the proxy.
    std::uint64_t next_id = 1;
    std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Toplevel>> open;

    // Walks the whole map, since it is keyed by proxy for `on_closed` and not by id. The pointer
    // is good only within the current task: a later "closed" event frees the toplevel.
    Toplevel* find(std::uint64_t id)
    {
        for (auto& [proxy, toplevel] : open) {
            if (toplevel->id == id)
                return toplevel.get();
        }
        return nullptr;
    }

    // Proxies must be destroyed while their connection still exists, so this has to run before the
    // `Connection` goes.
    ~Toplevels()
    {
        for (auto& [proxy, toplevel] : open)
            zwlr_foreign_toplevel_handle_v1_destroy(proxy);
        if (manager != nullptr)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
};

namespace {

void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, char const* title)
{
    // libwayland frees the text after the callback, so it is copied.
    static_cast<Toplevel*>(data)->title = title;
}

void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, char const* app_id)
{
    static_cast<Toplevel*>(data)->app_id = app_id;
}

void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) { }

void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    // The event lists every state that holds now, so a missing "activated" means the focus is
    // lost.
    toplevel->pending_activated = false;
    auto const* state = static_cast<std::uint32_t const*>(states->data);
    // `size` counts bytes: 8 bytes are two states.
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            toplevel->pending_activated = true;
    }
}

void on_done(void* data, zwlr_foreign_toplevel_handle_v1*)
{
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->activated = toplevel->pending_activated;
}

void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* proxy)
{
    // Read before the erase, which frees the object that `data` points to.
    auto* owner = static_cast<Toplevel*>(data)->owner;
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    // Last: this frees the toplevel.
    owner->open.erase(proxy);
}

// The order is that of the protocol's events; `on_output` stands twice, for entering and for
// leaving an output.
zwlr_foreign_toplevel_handle_v1_listener const handle_listener{ on_title, on_app_id, on_output, on_output, on_state,
    on_done, on_closed };

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy)
{
    auto* toplevels = static_cast<Toplevels*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = toplevels;
    toplevel->id = toplevels->next_id++;
    toplevel->proxy = proxy;
    // Attached inside the callback that announces the handle, so that none of its own events is
    // dispatched without a listener.
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handle_listener, toplevel.get());
    toplevels->open[proxy] = std::move(toplevel);
}

void on_finished(void*, zwlr_foreign_toplevel_manager_v1*) { }

zwlr_foreign_toplevel_manager_v1_listener const manager_listener{ on_toplevel, on_finished };

} // namespace

Result<std::unique_ptr<ToplevelWatch>> ToplevelWatch::connect(std::string own_app_id)
{
    std::unique_ptr<ToplevelWatch> watch(new ToplevelWatch());
    watch->m_own_app_id = std::move(own_app_id);
    watch->m_connection = TRY(Connection::open());
    auto toplevels = std::make_unique<Toplevels>();
    toplevels->seat = watch->m_connection->seat();
    toplevels->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        watch->m_connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 1));
    // The seat is required as well, because `activate` has to name one.
    if (toplevels->manager == nullptr || toplevels->seat == nullptr)
        return Error::from(std::string("the compositor offers no ") + manager_interface);
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevels->manager, &manager_listener, toplevels.get());
    // The toplevels, then each one's title, app id and state.
    TRY(watch->m_connection->roundtrip());
    TRY(watch->m_connection->roundtrip());
    // Moves only the pointer; the `Toplevels` that the listeners know by address stays where it
    // is.
    watch->m_toplevels = std::move(toplevels);
    watch->m_thread = TRY(DisplayThread::start(watch->m_connection->display(),
        { "cannot make the toplevel thread's wake-up", "the Wayland connection that watches the windows is gone",
            "the compositor did not answer" }));
    return watch;
}

// Defined here, where `Toplevels`, `Connection` and `DisplayThread` are complete types, as their
// `unique_ptr` members need.
ToplevelWatch::~ToplevelWatch() = default;

Result<void> ToplevelWatch::on_loop(std::function<void(Toplevels&)> task)
{
    return m_thread->run([this, task = std::move(task)] { task(*m_toplevels); });
}

std::optional<ForeignWindow> ToplevelWatch::focused()
{
    // Shared with the task, so the result outlives whichever of the two ends first.
    auto found = std::make_shared<std::optional<ForeignWindow>>();
    auto asked = on_loop([found, own = m_own_app_id](Toplevels& toplevels) {
        for (auto const& [proxy, toplevel] : toplevels.open) {
            if (!toplevel->activated || toplevel->app_id == own)
                continue;
            ForeignWindow window;
            window.id = toplevel->id;
            // With no dot, `find_last_of` gives npos, and npos + 1 wraps to 0: "firefox" stays
            // whole, while "org.gnome.TextEditor" is cut from index 10.
            window.window_class = toplevel->app_id;
            // A reverse-domain id ("org.gnome.TextEditor") reads as its last part.
            window.application = toplevel->app_id.substr(toplevel->app_id.find_last_of('.') + 1);
            *found = window;
        }
    });
    if (asked.is_error())
        return std::nullopt;
    return *found;
}

ForeignFocus ToplevelWatch::focus_of(ForeignWindow const& window)
{
    // Starts as `Gone`, which is what remains when the id is unknown or the window now has another
    // app id. A failed task reads the same.
    auto focus = std::make_shared<ForeignFocus>(ForeignFocus::Gone);
    auto asked = on_loop([focus, id = window.id, app_id = window.window_class](Toplevels& toplevels) {
        auto* toplevel = toplevels.find(id);
        if (toplevel == nullptr || toplevel->app_id != app_id)
            return;
        *focus = toplevel->activated ? ForeignFocus::Focused : ForeignFocus::Elsewhere;
    });
    return asked.is_ok() ? *focus : ForeignFocus::Gone;
}

// Success means that the task ran, not that the focus moved; `focus_of` tells that.
Result<void> ToplevelWatch::activate(ForeignWindow const& window)
{
    return on_loop([id = window.id](Toplevels& toplevels) {
        // Gone: nothing to ask for, and the check of the focus that follows says so.
        if (auto* toplevel = toplevels.find(id))
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->proxy, toplevels.seat);
    });
}

} // namespace quorvel::platform::wayland
