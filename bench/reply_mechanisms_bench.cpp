// Round-trip cost of the two ways a page request can get its answer from the host:
//   evaluate  - plain script message, answer pushed back with webkit_web_view_evaluate_javascript
//   reply     - script message with reply, answered inside the signal handler
//   idle      - script message with reply, answered later from the main loop (how worker results arrive)
//   socket    - none of WebKit's messages: the app's page socket extension (libquorvel-page.so, from
//               host/platform/page_socket/page_socket_extension.cpp) writes each request to a Unix socket, a
//               thread of this program answers on it; only when the extension's folder is given as
//               the first argument
// The page times 1,000 sequential calls per way with performance.now() and posts the figures back.
// WebKit coarsens performance.now() to whole milliseconds for pages that are not cross-origin isolated,
// so the page also times each run as a whole, and the host times the gap between successive requests
// arriving (one full round trip each, since the page waits for every answer) with the monotonic clock.
//
// make bench builds it (the target reply_mechanisms_bench) as build/bench/reply-bench; by hand:
//   g++ -std=c++20 -O2 -Wall -Wextra -Werror -Ihost bench/reply_mechanisms_bench.cpp
//       host/platform/page_socket/page_socket_frames.cpp $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
//       -o /tmp/reply_bench
//   xvfb-run -a /tmp/reply_bench [a folder holding only build/app/generated/libquorvel-page.so]

#include <gtk/gtk.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/page_socket/page_socket_frames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int call_count = 1000;
constexpr int warm_up_count = 100;

// N and WARM_UP come from call_count and warm_up_count, in a script ahead of this one.
constexpr const char* page_html = R"html(<script>
"use strict";
const handlers = window.webkit.messageHandlers;

// Answers pushed in by evaluate_javascript find their caller through the request id.
const waiting = new Map();
window.__bridgeAnswer = (text) => {
  const answer = JSON.parse(text);
  const resolve = waiting.get(answer.id);
  waiting.delete(answer.id);
  if (resolve) resolve(answer);
};

let nextId = 0;
function requestText(id) {
  return JSON.stringify({ id, op: "store.get", args: { store: "settings", key: "shortcut" }, pad: "abcdefghijklmnopqrstuv" });
}

const ways = [
  ["message + evaluate_javascript", (text, id) => new Promise((resolve) => {
    waiting.set(id, resolve);
    handlers.evaluate.postMessage(text);
  })],
  ["message with reply", (text) => handlers.reply.postMessage(text).then((t) => JSON.parse(t))],
  ["message with reply, from idle", (text) => handlers.idle.postMessage(text).then((t) => JSON.parse(t))],
];
if (typeof window.__quorvelSocket === "function")
  ways.push(["web extension, own socket", (text) => window.__quorvelSocket(text).then((t) => JSON.parse(t))]);

async function measure(call) {
  const samples = [];
  let runStart = 0;
  for (let i = 0; i < WARM_UP + N; i++) {
    const id = ++nextId;
    const t0 = performance.now();
    if (i === WARM_UP) runStart = t0;
    const answer = await call(requestText(id), id);
    const t1 = performance.now();
    if (answer.id !== id || answer.ok !== true) throw new Error("wrong answer for " + id + ": " + JSON.stringify(answer));
    if (i >= WARM_UP) samples.push(t1 - t0);
  }
  const runMean = (performance.now() - runStart) / N;
  samples.sort((a, b) => a - b);
  const rank = (p) => samples[Math.min(samples.length - 1, Math.ceil(p * samples.length) - 1)];
  const mid = samples.length >> 1;
  const median = samples.length % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
  const mean = samples.reduce((s, v) => s + v, 0) / samples.length;
  return { n: samples.length, median, p90: rank(0.9), p99: rank(0.99), mean, runMean };
}

// Smallest visible step of performance.now(), so the figures can be read against it.
function clockStep() {
  let step = Infinity;
  for (let i = 0; i < 200; i++) {
    const a = performance.now();
    let b = a;
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return step;
}

(async () => {
  try {
    const results = [];
    for (const [name, call] of ways) results.push(Object.assign({ name }, await measure(call)));
    handlers.report.postMessage({ ok: true, clockStep: clockStep(), requestBytes: requestText(nextId).length, results });
  } catch (e) {
    handlers.report.postMessage({ ok: false, error: String(e) });
  }
})();
</script>
)html";

struct Bench {
    WebKitWebView* view = nullptr;
    JSCContext* context = nullptr;
    // Arrival times (µs) of the requests, one list per way.
    std::vector<gint64> evaluateArrivals;
    std::vector<gint64> replyArrivals;
    std::vector<gint64> idleArrivals;
    std::mutex socketLock; // over socketArrivals, which the socket thread fills
    std::vector<gint64> socketArrivals;
    int evaluateErrors = 0;
    std::size_t answerBytes = 0;
    int exitCode = 1;
};

std::string to_text(JSCValue* value)
{
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The host's side of a call: pick the id out of the request and build an answer of about the same size.
std::string answer_for(std::string_view request)
{
    long id = -1;
    if (auto at = request.find("\"id\":"); at != std::string_view::npos)
        id = std::strtol(std::string(request.substr(at + 5, 20)).c_str(), nullptr, 10);
    return "{\"id\":" + std::to_string(id)
        + ",\"ok\":true,\"value\":\"Shift+Ctrl+I\",\"store\":\"settings\",\"pad\":\"abcdefghijklmnopqrstuvwxyz0123\"}";
}

// Escapes a text for use inside a double-quoted JavaScript string literal.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            (void)std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else
            out += c;
    }
    return out + "\"";
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        if (bench->evaluateErrors++ == 0)
            (void)std::fprintf(stderr, "evaluate_javascript failed: %s\n", error->message);
        g_error_free(error);
        return;
    }
    g_object_unref(value);
}

void on_evaluate_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->evaluateArrivals.push_back(g_get_monotonic_time());
    auto answer = answer_for(to_text(webkit_javascript_result_get_js_value(message)));
    bench->answerBytes = answer.size();
    auto script = "window.__bridgeAnswer(" + quoted(answer) + ")";
    webkit_web_view_evaluate_javascript(bench->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
        nullptr, nullptr, on_evaluated, bench);
}

void send_reply(Bench* bench, WebKitScriptMessageReply* reply, const std::string& answer)
{
    JSCValue* value = jsc_value_new_string(bench->context, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_reply_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->replyArrivals.push_back(g_get_monotonic_time());
    send_reply(bench, reply, answer_for(to_text(message)));
    return TRUE;
}

struct LaterReply {
    Bench* bench;
    WebKitScriptMessageReply* reply;
    std::string answer;
};

gboolean reply_from_idle(gpointer data)
{
    auto* later = static_cast<LaterReply*>(data);
    send_reply(later->bench, later->reply, later->answer);
    webkit_script_message_reply_unref(later->reply);
    delete later;
    return G_SOURCE_REMOVE;
}

gboolean on_idle_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->idleArrivals.push_back(g_get_monotonic_time());
    // Work done now, answer sent after the handler has returned, as a worker result posted to the main loop would be.
    auto* later = new LaterReply{ bench, webkit_script_message_reply_ref(reply), answer_for(to_text(message)) };
    g_idle_add(reply_from_idle, later);
    return TRUE;
}

// The host's end of the extension's channel: one connection, answered frame by frame at once.
void serve_socket(int listener, Bench* bench)
{
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return;
    quorvel::platform::page_socket::FrameReader reader;
    char buffer[65536];
    for (;;) {
        auto got = read(peer, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reader.append(buffer, static_cast<std::size_t>(got));
        bool written = true;
        while (auto received = reader.next()) {
            auto request = quorvel::platform::page_socket::decode_request(received->payload);
            if (!request || received->oversized)
                continue;
            {
                std::lock_guard const guard(bench->socketLock);
                bench->socketArrivals.push_back(g_get_monotonic_time());
            }
            auto frame = quorvel::platform::page_socket::encode_answer(request->id, answer_for(request->text));
            written = written && quorvel::platform::page_socket::send_all(peer, frame);
        }
        if (!written)
            break;
    }
    close(peer);
}

double number_field(JSCValue* object, const char* name)
{
    JSCValue* field = jsc_value_object_get_property(object, name);
    double number = jsc_value_to_double(field);
    g_object_unref(field);
    return number;
}

std::string text_field(JSCValue* object, const char* name)
{
    JSCValue* field = jsc_value_object_get_property(object, name);
    auto text = to_text(field);
    g_object_unref(field);
    return text;
}

// Gaps that start at a timed (post warm-up) request: each spans that request's whole round trip plus
// the page sending the next one.
void print_gaps(const char* name, const std::vector<gint64>& arrivals)
{
    std::vector<double> gaps;
    for (std::size_t k = warm_up_count; k + 1 < arrivals.size(); ++k)
        gaps.push_back(static_cast<double>(arrivals[k + 1] - arrivals[k]) / 1000.0);
    if (gaps.empty()) {
        (void)std::printf("  %-32s no samples\n", name);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    auto n = gaps.size();
    auto rank = [&](double p) {
        return gaps[std::min(n - 1, static_cast<std::size_t>(std::ceil(p * static_cast<double>(n))) - 1)];
    };
    double median = n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
    double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(n);
    (void)std::printf("  %-32s %6zu %8.3f %8.3f %8.3f %8.3f\n", name, n, median, rank(0.9), rank(0.99), mean);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    JSCValue* report = webkit_javascript_result_get_js_value(message);
    JSCValue* ok = jsc_value_object_get_property(report, "ok");
    bool succeeded = jsc_value_to_boolean(ok);
    g_object_unref(ok);
    if (!succeeded) {
        (void)std::fprintf(stderr, "page failed: %s\n", text_field(report, "error").c_str());
        gtk_main_quit();
        return;
    }

    (void)std::printf(
        "WebKitGTK %u.%u.%u; %d calls per mechanism after %d warm-up; request %.0f bytes, answer %zu bytes\n",
        webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(), call_count, warm_up_count,
        number_field(report, "requestBytes"), bench->answerBytes);
    (void)std::printf("page clock, performance.now() step %.4f ms; run mean = whole timed run / calls\n",
        number_field(report, "clockStep"));
    (void)std::printf(
        "  %-32s %6s %8s %8s %8s %8s %9s  (ms)\n", "mechanism", "n", "median", "p90", "p99", "mean", "run mean");
    JSCValue* results = jsc_value_object_get_property(report, "results");
    for (unsigned i = 0;; ++i) {
        JSCValue* row = jsc_value_object_get_property_at_index(results, i);
        bool done = jsc_value_is_undefined(row);
        if (!done)
            (void)std::printf("  %-32s %6.0f %8.3f %8.3f %8.3f %8.3f %9.3f\n", text_field(row, "name").c_str(),
                number_field(row, "n"), number_field(row, "median"), number_field(row, "p90"), number_field(row, "p99"),
                number_field(row, "mean"), number_field(row, "runMean"));
        g_object_unref(row);
        if (done)
            break;
    }
    g_object_unref(results);

    (void)std::printf("host clock, 1 us step; gap between successive requests arriving at the host\n");
    (void)std::printf("  %-32s %6s %8s %8s %8s %8s  (ms)\n", "mechanism", "n", "median", "p90", "p99", "mean");
    print_gaps("message + evaluate_javascript", bench->evaluateArrivals);
    print_gaps("message with reply", bench->replyArrivals);
    print_gaps("message with reply, from idle", bench->idleArrivals);
    std::lock_guard const guard(bench->socketLock);
    if (!bench->socketArrivals.empty())
        print_gaps("web extension, own socket", bench->socketArrivals);
    (void)std::printf("requests seen by the host: %zu, %zu, %zu, %zu; evaluate_javascript errors %d\n",
        bench->evaluateArrivals.size(), bench->replyArrivals.size(), bench->idleArrivals.size(),
        bench->socketArrivals.size(), bench->evaluateErrors);
    (void)std::fflush(stdout);
    bench->exitCode = bench->evaluateErrors == 0 ? 0 : 1;
    gtk_main_quit();
}

gboolean on_timeout(gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    (void)std::fprintf(stderr, "no report from the page in time; requests seen: evaluate %zu, reply %zu, idle %zu\n",
        bench->evaluateArrivals.size(), bench->replyArrivals.size(), bench->idleArrivals.size());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    (void)std::fprintf(stderr, "web process terminated\n");
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);

    Bench bench;
    // The socket way: the extension folder from the command line, a socket in a private folder.
    int listener = -1;
    std::thread socket_thread;
    std::string socket_folder;
    if (argc > 1) {
        char folder_template[] = "/tmp/reply-bench-XXXXXX";
        if (mkdtemp(folder_template) == nullptr) {
            (void)std::fprintf(stderr, "mkdtemp: %s\n", std::strerror(errno));
            return 1;
        }
        socket_folder = folder_template;
        auto socket_path = socket_folder + "/channel";
        auto address = quorvel::platform::page_socket::unix_address(socket_path);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!address || listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0
            || listen(listener, 1) != 0) {
            (void)std::fprintf(stderr, "socket %s: %s\n", socket_path.c_str(), std::strerror(errno));
            return 1;
        }
        WebKitWebContext* web_context = webkit_web_context_get_default();
        webkit_web_context_set_web_extensions_directory(web_context, argv[1]);
        webkit_web_context_set_web_extensions_initialization_user_data(
            // The page is loaded from a string: its address is about:blank.
            web_context, g_variant_new("(ss)", socket_path.c_str(), "about:blank"));
        socket_thread = std::thread(serve_socket, listener, &bench);
    }
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Signals are connected before the handlers are registered so no early message goes unheard.
    g_signal_connect(manager, "script-message-received::evaluate", G_CALLBACK(on_evaluate_message), &bench);
    g_signal_connect(manager, "script-message-received::report", G_CALLBACK(on_report), &bench);
    g_signal_connect(manager, "script-message-with-reply-received::reply", G_CALLBACK(on_reply_message), &bench);
    g_signal_connect(manager, "script-message-with-reply-received::idle", G_CALLBACK(on_idle_message), &bench);
    webkit_user_content_manager_register_script_message_handler(manager, "evaluate");
    webkit_user_content_manager_register_script_message_handler(manager, "report");
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "reply", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "idle", nullptr);

    bench.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    // Made only once WebKit is up: a JSC context created before any WebKit object leaves every page load
    // stuck before it starts (seen with 2.50.6).
    bench.context = jsc_context_new();
    g_signal_connect(bench.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);

    // A shown window keeps the page from being treated as hidden and throttled.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
    gtk_widget_show_all(window);

    auto page = "<!doctype html><html><body><script>const N = " + std::to_string(call_count)
        + ", WARM_UP = " + std::to_string(warm_up_count) + ";</script>" + page_html + "</body></html>";
    webkit_web_view_load_html(bench.view, page.c_str(), nullptr);
    g_timeout_add_seconds(300, on_timeout, &bench);
    gtk_main();

    gtk_widget_destroy(window);
    g_object_unref(bench.context);
    if (listener >= 0) {
        // The web process may outlive the window: end the thread's accept or read from here.
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (socket_thread.joinable())
            socket_thread.detach();
        unlink((socket_folder + "/channel").c_str());
        rmdir(socket_folder.c_str());
    }
    return bench.exitCode;
}
