#include "platform/wayland/toplevel_watch.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/wayland/connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvel::platform::wayland {

namespace {

constexpr auto loop_wait = std::chrono::seconds(5);
constexpr char const* manager_interface = "zwlr_foreign_toplevel_manager_v1";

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
    std::uint64_t next_id = 1;
    std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Toplevel>> open;

    Toplevel* find(std::uint64_t id)
    {
        for (auto& [proxy, toplevel] : open) {
            if (toplevel->id == id)
                return toplevel.get();
        }
        return nullptr;
    }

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
    toplevel->pending_activated = false;
    auto const* state = static_cast<std::uint32_t const*>(states->data);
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
    auto* owner = static_cast<Toplevel*>(data)->owner;
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    // Last: this frees the toplevel.
    owner->open.erase(proxy);
}

zwlr_foreign_toplevel_handle_v1_listener const handle_listener{ on_title, on_app_id, on_output, on_output, on_state,
    on_done, on_closed };

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy)
{
    auto* toplevels = static_cast<Toplevels*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = toplevels;
    toplevel->id = toplevels->next_id++;
    toplevel->proxy = proxy;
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
    if (toplevels->manager == nullptr || toplevels->seat == nullptr)
        return Error::from(std::string("the compositor offers no ") + manager_interface);
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevels->manager, &manager_listener, toplevels.get());
    // The toplevels, then each one's title, app id and state.
    TRY(watch->m_connection->roundtrip());
    TRY(watch->m_connection->roundtrip());
    watch->m_toplevels = std::move(toplevels);
    watch->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->m_wake < 0)
        return Error::from("cannot make the toplevel thread's wake-up");
    watch->m_thread = std::thread([raw = watch.get()] { raw->run(); });
    return watch;
}

ToplevelWatch::~ToplevelWatch()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        std::uint64_t one = 1;
        (void)write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    m_toplevels.reset();
    m_connection.reset();
    if (m_wake >= 0)
        close(m_wake);
}

void ToplevelWatch::run()
{
    auto* display = m_connection->display();
    for (;;) {
        std::deque<std::function<void(Toplevels&)>> tasks;
        {
            std::lock_guard lock(m_lock);
            if (m_stopping)
                return;
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task(*m_toplevels);

        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        wl_display_flush(display);
        std::array<pollfd, 2> ready{ pollfd{ wl_display_get_fd(display), POLLIN, 0 }, pollfd{ m_wake, POLLIN, 0 } };
        if (poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            break;
        }
        if ((ready[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
        }
        if ((ready[0].revents & (POLLERR | POLLHUP)) != 0 || wl_display_dispatch_pending(display) < 0)
            break;
        if ((ready[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)read(m_wake, &count, sizeof count);
        }
    }
    std::lock_guard lock(m_lock);
    m_broken = true;
    m_tasks.clear();
}

Result<void> ToplevelWatch::on_loop(std::function<void(Toplevels&)> task)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(m_lock);
        if (m_broken)
            return Error::from("the Wayland connection that watches the windows is gone");
        m_tasks.emplace_back([task = std::move(task), done](Toplevels& toplevels) {
            task(toplevels);
            done->set_value();
        });
    }
    std::uint64_t one = 1;
    (void)write(m_wake, &one, sizeof one);
    if (finished.wait_for(loop_wait) != std::future_status::ready)
        return Error::from("the compositor did not answer");
    try {
        finished.get();
    } catch (std::future_error const&) {
        return Error::from("the Wayland connection that watches the windows is gone");
    }
    return {};
}

std::optional<ForeignWindow> ToplevelWatch::focused()
{
    auto found = std::make_shared<std::optional<ForeignWindow>>();
    auto asked = on_loop([found, own = m_own_app_id](Toplevels& toplevels) {
        for (auto const& [proxy, toplevel] : toplevels.open) {
            if (!toplevel->activated || toplevel->app_id == own)
                continue;
            ForeignWindow window;
            window.id = toplevel->id;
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
    auto focus = std::make_shared<ForeignFocus>(ForeignFocus::Gone);
    auto asked = on_loop([focus, id = window.id, app_id = window.window_class](Toplevels& toplevels) {
        auto* toplevel = toplevels.find(id);
        if (toplevel == nullptr || toplevel->app_id != app_id)
            return;
        *focus = toplevel->activated ? ForeignFocus::Focused : ForeignFocus::Elsewhere;
    });
    return asked.is_ok() ? *focus : ForeignFocus::Gone;
}

Result<void> ToplevelWatch::activate(ForeignWindow const& window)
{
    return on_loop([id = window.id](Toplevels& toplevels) {
        // Gone: nothing to ask for, and the check of the focus that follows says so.
        if (auto* toplevel = toplevels.find(id))
            zwlr_foreign_toplevel_handle_v1_activate(toplevel->proxy, toplevels.seat);
    });
}

} // namespace quorvel::platform::wayland
