// The web-process side of reply_mechanisms_bench's last way: a channel that leaves WebKit's own
// messages out. Loaded into the bench's web process as a WebKit web extension, it connects to the
// Unix socket named in its initialization data and gives the page `window.__socketCall(text)`, a
// promise of the answer. Frames both ways are a 4-byte length in host order, then the text; answers
// come back in request order, so the waiting promises are a queue.
//
// make bench builds it as build/bench/extension/libsocket-channel.so; by hand:
//   g++ -std=c++20 -O2 -Wall -Wextra -Werror -shared -fPIC host/bridge/bench/socket_channel_extension.cpp
//       $(pkg-config --cflags --libs webkit2gtk-web-extension-4.1) -o /tmp/extension/libsocket-channel.so

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

int channel = -1;
std::string inbox;
std::deque<JSCValue*> waiting; // each request's resolve function, oldest first

bool write_all(int fd, std::string const& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto wrote = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

void send_request(char const* text, JSCValue* resolve, gpointer)
{
    std::uint32_t size = static_cast<std::uint32_t>(std::strlen(text));
    std::string frame(sizeof size, '\0');
    std::memcpy(frame.data(), &size, sizeof size);
    frame += text;
    if (!write_all(channel, frame)) {
        (void)std::fprintf(stderr, "socket channel: write failed: %s\n", std::strerror(errno));
        return;
    }
    waiting.push_back(JSC_VALUE(g_object_ref(resolve)));
}

gboolean on_readable(gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    auto got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (got <= 0)
        return G_SOURCE_REMOVE;
    inbox.append(buffer, static_cast<std::size_t>(got));
    while (inbox.size() >= sizeof(std::uint32_t)) {
        std::uint32_t size = 0;
        std::memcpy(&size, inbox.data(), sizeof size);
        if (inbox.size() < sizeof size + size)
            break;
        auto answer = inbox.substr(sizeof size, size);
        inbox.erase(0, sizeof size + size);
        if (waiting.empty())
            continue;
        JSCValue* resolve = waiting.front();
        waiting.pop_front();
        JSCValue* result = jsc_value_function_call(resolve, G_TYPE_STRING, answer.c_str(), G_TYPE_NONE);
        g_object_unref(result);
        g_object_unref(resolve);
    }
    return G_SOURCE_CONTINUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* send = jsc_value_new_function(context, "__socketSend", G_CALLBACK(send_request), nullptr, nullptr,
        G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__socketSend", send);
    g_object_unref(send);
    JSCValue* defined = jsc_context_evaluate(
        context, "window.__socketCall = (text) => new Promise((resolve) => __socketSend(text, resolve));", -1);
    g_object_unref(defined);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, GVariant const* data)
{
    char const* path = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto length = std::strlen(path);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path, length + 1);
    channel = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (channel < 0 || connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        (void)std::fprintf(stderr, "socket channel: cannot connect to %s: %s\n", path, std::strerror(errno));
        return;
    }
    g_unix_fd_add(channel, G_IO_IN, on_readable, nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
