// Loaded by WebKit into the web process: gives the application's own pages a faster way to the
// host than WebKit's messages (see page_socket.h). In the top frame of a page whose address is
// under the origin given in the initialization data, `window.__quorvelSocket(text)` sends a
// request over the host's socket and returns a promise of the answer's text. The page's start-up
// script takes the function and removes it from `window`. Without the socket there is no function,
// and the page uses WebKit's messages as before.
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/gtk/page_socket_frames.h"

namespace {

namespace frames = quorvel::platform::page_socket;

struct Channel {
    int fd = -1;
    std::string origin;
    frames::FrameReader reader;
    std::uint32_t next_id = 0;
    // Each request's resolve function, by request id; answers may come in any order.
    std::map<std::uint32_t, JSCValue*> waiting;
    // The top frame of each of our pages, by page id, for the host's scripts.
    std::map<std::uint64_t, WebKitFrame*> frames;
};

Channel channel;

// `__quorvelSocket(text, resolve)`: the page's half; `page` is the WebKitWebPage the frame is in.
void send_request(char const* text, JSCValue* resolve, gpointer page)
{
    if (channel.fd < 0 || text == nullptr)
        return; // never answered, as WebKit's channel leaves a refused request
    // 0 marks the host's scripts.
    if (++channel.next_id == 0)
        ++channel.next_id;
    auto id = channel.next_id;
    auto frame = frames::encode_request(id, webkit_web_page_get_id(WEBKIT_WEB_PAGE(page)), text);
    if (!frames::send_all(channel.fd, frame)) {
        (void)std::fprintf(stderr, "page socket: the host went away: %s\n", std::strerror(errno));
        return;
    }
    channel.waiting.emplace(id, JSC_VALUE(g_object_ref(resolve)));
}

bool is_ours(char const* address);

// A script from the host (a callback or an event) for one of our pages: run in its top frame, as
// WebKit's own script evaluation would.
void run_script(std::string_view payload)
{
    auto script = frames::decode_request(payload);
    if (!script)
        return;
    auto frame = channel.frames.find(script->page);
    if (frame == channel.frames.end() || !is_ours(webkit_frame_get_uri(frame->second)))
        return;
    JSCContext* context = webkit_frame_get_js_context(frame->second);
    JSCValue* result = jsc_context_evaluate(context, script->text.c_str(), static_cast<gssize>(script->text.size()));
    g_object_unref(result);
    g_object_unref(context);
}

gboolean on_readable(gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (got <= 0) {
        ::close(channel.fd);
        channel.fd = -1;
        return G_SOURCE_REMOVE;
    }
    channel.reader.append(buffer, static_cast<std::size_t>(got));
    while (auto payload = channel.reader.next()) {
        if (frames::is_script(*payload)) {
            run_script(*payload);
            continue;
        }
        auto answer = frames::decode_answer(*payload);
        if (!answer)
            continue;
        auto waiting = channel.waiting.find(answer->id);
        if (waiting == channel.waiting.end())
            continue;
        JSCValue* resolve = waiting->second;
        channel.waiting.erase(waiting);
        JSCValue* result = jsc_value_function_call(resolve, G_TYPE_STRING, answer->text.c_str(), G_TYPE_NONE);
        g_object_unref(result);
        g_object_unref(resolve);
    }
    return G_SOURCE_CONTINUE;
}

bool is_ours(char const* address)
{
    if (address == nullptr)
        return false;
    std::string_view text(address);
    return text == channel.origin || text.starts_with(channel.origin + "/");
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (channel.fd < 0 || !webkit_frame_is_main_frame(frame) || !is_ours(webkit_frame_get_uri(frame)))
        return;
    auto page_id = webkit_web_page_get_id(page);
    if (auto known = channel.frames.find(page_id); known != channel.frames.end())
        g_object_unref(known->second);
    channel.frames[page_id] = WEBKIT_FRAME(g_object_ref(frame));
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function(
        context, nullptr, G_CALLBACK(send_request), page, nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__quorvelSocketSend", send);
    g_object_unref(send);
    // A promise per request; the start-up script takes this and removes both names.
    JSCValue* defined = jsc_context_evaluate(context,
        "window.__quorvelSocket = ((send) => (text) => new Promise((resolve) => send(text, resolve)))"
        "(window.__quorvelSocketSend);",
        -1);
    g_object_unref(defined);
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
    char const* origin = nullptr;
    g_variant_get(variant, "(&s&s)", &path, &origin);
    auto address = frames::unix_address(path);
    if (!address)
        return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
        (void)std::fprintf(stderr, "page socket: cannot connect to %s: %s\n", path, std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    channel.fd = fd;
    channel.origin = origin;
    g_unix_fd_add(fd, G_IO_IN, on_readable, nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
