// Round-trip cost of the two ways a page request can get its answer from the host:
//   evaluate  - plain script message, answer pushed back with webkit_web_view_evaluate_javascript
//   reply     - script message with reply, answered inside the signal handler
//   idle      - script message with reply, answered later from the main loop (how worker results arrive)
// The page times 1,000 sequential calls per way with performance.now() and posts the figures back.
// WebKit coarsens performance.now() to whole milliseconds for pages that are not cross-origin isolated,
// so the page also times each run as a whole, and the host times the gap between successive requests
// arriving (one full round trip each, since the page waits for every answer) with the monotonic clock.
//
// Build by hand:
//   g++ -std=c++20 -O2 -Wall -Wextra -Werror host/bridge/bench/reply_mechanisms_bench.cpp
//       $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) -o /tmp/reply_bench
//   xvfb-run -a /tmp/reply_bench

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kCalls = 1000;
constexpr int kWarmUp = 100;

// N and WARM_UP come from kCalls and kWarmUp, in a script ahead of this one.
constexpr const char* kPage = R"html(<script>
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
    int evaluateErrors = 0;
    std::size_t answerBytes = 0;
    int exitCode = 1;
};

std::string toText(JSCValue* value)
{
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The host's side of a call: pick the id out of the request and build an answer of about the same size.
std::string answerFor(std::string_view request)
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
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else
            out += c;
    }
    return out + "\"";
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        if (bench->evaluateErrors++ == 0)
            std::fprintf(stderr, "evaluate_javascript failed: %s\n", error->message);
        g_error_free(error);
        return;
    }
    g_object_unref(value);
}

void onEvaluateMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->evaluateArrivals.push_back(g_get_monotonic_time());
    auto answer = answerFor(toText(webkit_javascript_result_get_js_value(message)));
    bench->answerBytes = answer.size();
    auto script = "window.__bridgeAnswer(" + quoted(answer) + ")";
    webkit_web_view_evaluate_javascript(
        bench->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, onEvaluated, bench);
}

void sendReply(Bench* bench, WebKitScriptMessageReply* reply, const std::string& answer)
{
    JSCValue* value = jsc_value_new_string(bench->context, answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean onReplyMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->replyArrivals.push_back(g_get_monotonic_time());
    sendReply(bench, reply, answerFor(toText(message)));
    return TRUE;
}

struct LaterReply {
    Bench* bench;
    WebKitScriptMessageReply* reply;
    std::string answer;
};

gboolean replyFromIdle(gpointer data)
{
    auto* later = static_cast<LaterReply*>(data);
    sendReply(later->bench, later->reply, later->answer);
    webkit_script_message_reply_unref(later->reply);
    delete later;
    return G_SOURCE_REMOVE;
}

gboolean onIdleMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    bench->idleArrivals.push_back(g_get_monotonic_time());
    // Work done now, answer sent after the handler has returned, as a worker result posted to the main loop would be.
    auto* later = new LaterReply{ bench, webkit_script_message_reply_ref(reply), answerFor(toText(message)) };
    g_idle_add(replyFromIdle, later);
    return TRUE;
}

double numberField(JSCValue* object, const char* name)
{
    JSCValue* field = jsc_value_object_get_property(object, name);
    double number = jsc_value_to_double(field);
    g_object_unref(field);
    return number;
}

std::string textField(JSCValue* object, const char* name)
{
    JSCValue* field = jsc_value_object_get_property(object, name);
    auto text = toText(field);
    g_object_unref(field);
    return text;
}

// Gaps that start at a timed (post warm-up) request: each spans that request's whole round trip plus
// the page sending the next one.
void printGaps(const char* name, const std::vector<gint64>& arrivals)
{
    std::vector<double> gaps;
    for (std::size_t k = kWarmUp; k + 1 < arrivals.size(); ++k)
        gaps.push_back(static_cast<double>(arrivals[k + 1] - arrivals[k]) / 1000.0);
    if (gaps.empty()) {
        std::printf("  %-32s no samples\n", name);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    auto n = gaps.size();
    auto rank = [&](double p) { return gaps[std::min(n - 1, static_cast<std::size_t>(std::ceil(p * n)) - 1)]; };
    double median = n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
    double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(n);
    std::printf("  %-32s %6zu %8.3f %8.3f %8.3f %8.3f\n", name, n, median, rank(0.9), rank(0.99), mean);
}

void onReport(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    JSCValue* report = webkit_javascript_result_get_js_value(message);
    JSCValue* ok = jsc_value_object_get_property(report, "ok");
    bool succeeded = jsc_value_to_boolean(ok);
    g_object_unref(ok);
    if (!succeeded) {
        std::fprintf(stderr, "page failed: %s\n", textField(report, "error").c_str());
        gtk_main_quit();
        return;
    }

    std::printf("WebKitGTK %u.%u.%u; %d calls per mechanism after %d warm-up; request %.0f bytes, answer %zu bytes\n",
        webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(), kCalls, kWarmUp,
        numberField(report, "requestBytes"), bench->answerBytes);
    std::printf("page clock, performance.now() step %.4f ms; run mean = whole timed run / calls\n",
        numberField(report, "clockStep"));
    std::printf(
        "  %-32s %6s %8s %8s %8s %8s %9s  (ms)\n", "mechanism", "n", "median", "p90", "p99", "mean", "run mean");
    JSCValue* results = jsc_value_object_get_property(report, "results");
    for (unsigned i = 0;; ++i) {
        JSCValue* row = jsc_value_object_get_property_at_index(results, i);
        bool done = jsc_value_is_undefined(row);
        if (!done)
            std::printf("  %-32s %6.0f %8.3f %8.3f %8.3f %8.3f %9.3f\n", textField(row, "name").c_str(),
                numberField(row, "n"), numberField(row, "median"), numberField(row, "p90"), numberField(row, "p99"),
                numberField(row, "mean"), numberField(row, "runMean"));
        g_object_unref(row);
        if (done)
            break;
    }
    g_object_unref(results);

    std::printf("host clock, 1 us step; gap between successive requests arriving at the host\n");
    std::printf("  %-32s %6s %8s %8s %8s %8s  (ms)\n", "mechanism", "n", "median", "p90", "p99", "mean");
    printGaps("message + evaluate_javascript", bench->evaluateArrivals);
    printGaps("message with reply", bench->replyArrivals);
    printGaps("message with reply, from idle", bench->idleArrivals);
    std::printf("requests seen by the host: %zu, %zu, %zu; evaluate_javascript errors %d\n",
        bench->evaluateArrivals.size(), bench->replyArrivals.size(), bench->idleArrivals.size(), bench->evaluateErrors);
    std::fflush(stdout);
    bench->exitCode = bench->evaluateErrors == 0 ? 0 : 1;
    gtk_main_quit();
}

gboolean onTimeout(gpointer data)
{
    auto* bench = static_cast<Bench*>(data);
    std::fprintf(stderr, "no report from the page in time; requests seen: evaluate %zu, reply %zu, idle %zu\n",
        bench->evaluateArrivals.size(), bench->replyArrivals.size(), bench->idleArrivals.size());
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void onWebProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer)
{
    std::fprintf(stderr, "web process terminated\n");
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);

    Bench bench;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // Signals are connected before the handlers are registered so no early message goes unheard.
    g_signal_connect(manager, "script-message-received::evaluate", G_CALLBACK(onEvaluateMessage), &bench);
    g_signal_connect(manager, "script-message-received::report", G_CALLBACK(onReport), &bench);
    g_signal_connect(manager, "script-message-with-reply-received::reply", G_CALLBACK(onReplyMessage), &bench);
    g_signal_connect(manager, "script-message-with-reply-received::idle", G_CALLBACK(onIdleMessage), &bench);
    webkit_user_content_manager_register_script_message_handler(manager, "evaluate");
    webkit_user_content_manager_register_script_message_handler(manager, "report");
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "reply", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "idle", nullptr);

    bench.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    // Made only once WebKit is up: a JSC context created before any WebKit object leaves every page load
    // stuck before it starts (seen with 2.50.6).
    bench.context = jsc_context_new();
    g_signal_connect(bench.view, "web-process-terminated", G_CALLBACK(onWebProcessGone), nullptr);

    // A shown window keeps the page from being treated as hidden and throttled.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
    gtk_widget_show_all(window);

    auto page = "<!doctype html><html><body><script>const N = " + std::to_string(kCalls)
        + ", WARM_UP = " + std::to_string(kWarmUp) + ";</script>" + kPage + "</body></html>";
    webkit_web_view_load_html(bench.view, page.c_str(), nullptr);
    g_timeout_add_seconds(300, onTimeout, &bench);
    gtk_main();

    gtk_widget_destroy(window);
    g_object_unref(bench.context);
    return bench.exitCode;
}
