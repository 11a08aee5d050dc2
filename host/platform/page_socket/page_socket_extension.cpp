// Loaded by WebKit into the web process: gives the application's own pages a faster way to the
// host than WebKit's messages (see page_socket.h). In the top frame of a page whose address is
// under the origin given in the initialization data, `window.__quorvelSocketSend(text, resolve)`
// sends a request over the host's socket and calls `resolve` with the answer's text, or with an
// error answer when the request is too large or the connection ends first (page_socket_client.h).
// It returns false, and never resolves, once the connection has ended: the page then sends that
// request and every later one by WebKit's messages. The page's start-up script takes the function
// and removes it from `window`. Without the socket there is no function, and the page uses WebKit's
// messages as before. (`window.__quorvelSocket(text)` wraps it in a promise, for the bench.)
// When such a page is hidden, the web process gives memory back (release_memory).
#include <JavaScriptCore/JSBase.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "platform/page_socket/page_socket_client.h"

namespace {

namespace frames = quorvel::platform::page_socket;

// Lives as long as the web process.
frames::Client* client = nullptr;
std::string origin;
// The top frame of each of our pages, by page id, for the host's scripts.
std::map<std::uint64_t, WebKitFrame*> top_frames;

// `__quorvelSocketSend(text, resolve)`: the page's half; `page_id` holds the id of the WebKitWebPage
// the frame is in. The id, not the page: a page going away runs its last scripts (its "pagehide"
// handlers) after WebKit has dropped its WebKitWebPage, and the function lives as long as the
// script's reference to it.
gboolean send_request(char const* text, JSCValue* resolve, gpointer page_id)
{
    if (text == nullptr)
        return TRUE; // taken and never answered, as WebKit's channel leaves a refused request
    // Held until settled: the page's promise waits on it.
    std::shared_ptr<JSCValue> held(JSC_VALUE(g_object_ref(resolve)), g_object_unref);
    bool taken = client->request(*static_cast<std::uint64_t const*>(page_id), text, [held](std::string const& answer) {
        JSCValue* result = jsc_value_function_call(held.get(), G_TYPE_STRING, answer.c_str(), G_TYPE_NONE);
        g_object_unref(result);
    });
    return taken ? TRUE : FALSE;
}

bool is_ours(char const* address);

// A script from the host (a callback or an event) for one of our pages: run in its top frame, as
// WebKit's own script evaluation would.
void run_script(std::uint64_t page, std::string const& script)
{
    auto frame = top_frames.find(page);
    if (frame == top_frames.end() || !is_ours(webkit_frame_get_uri(frame->second)))
        return;
    JSCContext* context = webkit_frame_get_js_context(frame->second);
    JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    g_object_unref(result);
    g_object_unref(context);
}

bool is_ours(char const* address)
{
    if (address == nullptr)
        return false;
    std::string_view text(address);
    return text == origin || text.starts_with(origin + "/");
}

// The page's window went away (the page's "visibilitychange" to hidden): once its last paint is
// done, collect the script heap and give the freed pages of this process's heap back to the
// system. The engine trims its own caches 10 s later, but leaves the objects the page let go to
// the next collection and the free pages of the C heap with malloc.
gboolean release_memory(gpointer page_id)
{
    auto frame = top_frames.find(*static_cast<std::uint64_t const*>(page_id));
    if (frame != top_frames.end()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // A page that has closed keeps its frame object here, but no context.
        if (auto* context = webkit_frame_get_javascript_global_context(frame->second); context != nullptr)
            JSGarbageCollect(context);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

constexpr guint release_delay_ms = 1500;

void on_page_hidden(gpointer page_id)
{
    g_timeout_add_full(G_PRIORITY_LOW, release_delay_ms, release_memory,
        new std::uint64_t(*static_cast<std::uint64_t*>(page_id)),
        [](gpointer id) { delete static_cast<std::uint64_t*>(id); });
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    // A page loaded after the connection was lost uses WebKit's messages.
    if (client == nullptr || !client->connected() || !webkit_frame_is_main_frame(frame)
        || !is_ours(webkit_frame_get_uri(frame)))
        return;
    auto page_id = webkit_web_page_get_id(page);
    if (auto known = top_frames.find(page_id); known != top_frames.end())
        g_object_unref(known->second);
    top_frames[page_id] = WEBKIT_FRAME(g_object_ref(frame));
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function(
        context, nullptr, G_CALLBACK(send_request), new std::uint64_t(page_id),
        [](gpointer id) { delete static_cast<std::uint64_t*>(id); }, G_TYPE_BOOLEAN, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__quorvelSocketSend", send);
    g_object_unref(send);
    // A promise per request; the start-up script takes this and removes both names.
    JSCValue* defined = jsc_context_evaluate(context,
        "window.__quorvelSocket = ((send) => (text) => new Promise((resolve) => send(text, resolve)))"
        "(window.__quorvelSocketSend);",
        -1);
    g_object_unref(defined);
    // Kept out of the page's names: the listener holds the only reference to the function.
    JSCValue* hidden = jsc_value_new_function(
        context, nullptr, G_CALLBACK(on_page_hidden), new std::uint64_t(page_id),
        [](gpointer id) { delete static_cast<std::uint64_t*>(id); }, G_TYPE_NONE, 0);
    JSCValue* listen = jsc_context_evaluate(context,
        "(hidden) => document.addEventListener(\"visibilitychange\", () => {"
        " if (document.visibilityState === \"hidden\") hidden(); })",
        -1);
    JSCValue* listened = jsc_value_function_call(listen, JSC_TYPE_VALUE, hidden, G_TYPE_NONE);
    g_object_unref(listened);
    g_object_unref(listen);
    g_object_unref(hidden);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, GVariant const* data)
{
    auto* variant = const_cast<GVariant*>(data);
    if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(ss)")))
        return;
    char const* path = nullptr;
    char const* page_origin = nullptr;
    g_variant_get(variant, "(&s&s)", &path, &page_origin);
    auto address = frames::unix_address(path);
    if (!address)
        return;
    // Connecting may wait for the host to accept; nothing after it does (page_socket_client.h).
    quorvel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
        (void)std::fprintf(stderr, "page socket: cannot connect to %s: %s\n", path, std::strerror(errno));
        return;
    }
    origin = page_origin;
    client = new frames::Client(std::move(fd), run_script);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
