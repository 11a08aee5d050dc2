// The page runtime in JavaScriptCore alone: WebKit's message channel and the page socket's function
// are stood in for, and the page's own code then replaces every global and prototype method the
// runtime could use. The runtime must keep working and hand the page key to none of them.
#include <jsc/jsc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/host_services.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/headless/headless_platform.h"

namespace quorvel::bridge {
namespace {

using platform::GObjectPtr;

// What WebKit and the extension give a page, and a harness that took what it needs before the
// page's code ran. `host.sent` holds each request's text and `host.via` the way it came,
// `host.answer(i, text)` answers it; `host.socketOpen = false` ends the socket's connection.
constexpr char const* world = R"js(
globalThis.window = globalThis;
const harness = {
  apply: Reflect.apply,
  then: Promise.prototype.then,
  stringify: JSON.stringify,
  keys: Reflect.ownKeys,
  get: Reflect.get,
  describe: Object.getOwnPropertyDescriptor,
  source: Function.prototype.toString,
  push: Array.prototype.push,
  results: [],
};
globalThis.harness = harness;
const HostPromise = Promise;
const answers = [];
globalThis.host = {
  sent: [],
  via: [],
  socketOpen: true,
  socketCalls: 0,
  answer(i, text) { answers[i](text); },
  take(text, resolve, way) {
    harness.apply(harness.push, host.sent, [text]);
    harness.apply(harness.push, host.via, [way]);
    harness.apply(harness.push, answers, [resolve]);
  },
};
class UserMessageHandler {
  postMessage(text) {
    return new HostPromise((resolve) => host.take(text, resolve, "messages"));
  }
}
globalThis.UserMessageHandler = UserMessageHandler;
window.webkit = { messageHandlers: { quorvel: new UserMessageHandler() } };
class Crypto {
  getRandomValues(array) {
    Crypto.next += 1;
    array[0] = Crypto.next;
    return array;
  }
}
Crypto.next = 100;
globalThis.crypto = new Crypto();
)js";

// As the extension: a request is refused, unsettled, once the connection has ended.
constexpr char const* with_socket = R"js(
window.__quorvelSocketSend = (text, resolve) => {
  host.socketCalls += 1;
  if (!host.socketOpen) return false;
  host.take(text, resolve, "socket");
  return true;
};
window.__quorvelSocket = (text) => new Promise((resolve) => window.__quorvelSocketSend(text, resolve));
)js";

// The page's code: everything it is handed is kept in `seen`.
constexpr char const* replacements = R"js(
(() => {
  const seen = [];
  globalThis.seen = seen;
  const push = Array.prototype.push;
  const apply = Reflect.apply;
  const record = (where, self, args) => apply(push, seen, [[where, self, args]]);
  const spy = (where, result) => function (...args) { record(where, this, args); return result; };
  const define = Object.defineProperty;
  for (const name of ["get", "set", "has", "delete"]) Map.prototype[name] = spy("Map." + name);
  JSON.stringify = spy("JSON.stringify", "{}");
  JSON.parse = spy("JSON.parse", { ok: false, value: "forged" });
  define(Object.prototype, "toJSON", { configurable: true, get() { record("toJSON", this, []); return undefined; } });
  define(Object.prototype, "then", { configurable: true, get() { record("Object.then", this, []); return undefined; } });
  Promise.prototype.then = spy("Promise.then");
  define(Promise.prototype, "constructor", { configurable: true, get() { record("Promise.constructor", this, []); return Promise; } });
  UserMessageHandler.prototype.postMessage = spy("postMessage", new Promise(() => {}));
  crypto.getRandomValues = spy("getRandomValues");
  Crypto.prototype.getRandomValues = spy("Crypto.getRandomValues");
  Function.prototype.call = spy("call");
  Function.prototype.apply = spy("apply");
  Function.prototype.bind = spy("bind");
  Reflect.apply = spy("Reflect.apply");
  Object.freeze = spy("freeze");
  window.String = spy("String", "forged");
  window.Promise = spy("Promise");
  window.Map = spy("Map");
  window.Uint32Array = spy("Uint32Array");
  Object.defineProperty = spy("defineProperty");
})();
)js";

// Whether `needle` can be found in `value`: strings, own properties (getters are not run),
// function sources; as deep as the page could look.
constexpr char const* search = R"js(
harness.reaches = (value, needle, depth = 0, visited = new Set()) => {
  if (typeof value === "string") return value.includes(needle);
  if ((typeof value !== "object" && typeof value !== "function") || value === null) return false;
  if (depth > 6 || visited.has(value)) return false;
  visited.add(value);
  if (typeof value === "function" && harness.apply(harness.source, value, []).includes(needle)) return true;
  for (const key of harness.keys(value)) {
    const property = harness.describe(value, key);
    if (property && "value" in property && harness.reaches(property.value, needle, depth + 1, visited)) return true;
  }
  return false;
};
harness.record = (promise) => harness.apply(harness.then, promise, [
  (value) => harness.apply(harness.push, harness.results, [["ok", value]]),
  (error) => harness.apply(harness.push, harness.results, [["failed", error]]),
]);
)js";

class PageWorld {
public:
    PageWorld()
        : m_context(jsc_context_new())
    {
    }

    // Runs `code`; the value it ends with, as JSON by the harness's own JSON.stringify.
    std::string run(std::string const& code)
    {
        GObjectPtr<JSCValue> value(
            jsc_context_evaluate(m_context.get(), code.c_str(), static_cast<gssize>(code.size())));
        if (auto* exception = jsc_context_get_exception(m_context.get()); exception != nullptr) {
            char* report = jsc_exception_report(exception);
            ADD_FAILURE() << "script failed: " << report;
            g_free(report);
            jsc_context_clear_exception(m_context.get());
            return {};
        }
        jsc_context_set_value(m_context.get(), "__last", value.get());
        GObjectPtr<JSCValue> text(jsc_context_evaluate(m_context.get(), "harness.stringify(__last)", -1));
        if (!jsc_value_is_string(text.get()))
            return "undefined";
        char* json = jsc_value_to_string(text.get());
        std::string result(json);
        g_free(json);
        return result;
    }

    // The text of the host's `index`th request.
    std::string sent(std::size_t index)
    {
        return Json::parse(run("host.sent[" + std::to_string(index) + "]")).get<std::string>();
    }

private:
    GObjectPtr<JSCContext> m_context;
};

class StartupScriptTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_page.run(world);
        if (GetParam())
            m_page.run(with_socket);
        m_page.run(m_services.startup_script("main"));
        m_page.run(search);
        m_page.run(replacements);
    }

    // The request's text as the host received it, parsed with the host's reader.
    Json request(std::size_t index) { return parse_json(m_page.sent(index)); }

    platform::HeadlessPlatform m_platform;
    HostServices m_services{ m_platform,
        HostServicesOptions{ "Quorvel", "quorvel://localhost", "page-key-0123", 1, {} } };
    PageWorld m_page;
};

TEST_P(StartupScriptTest, KeepsWorkingAfterThePageReplacesWhatItUses)
{
    EXPECT_EQ(m_page.run("__QUORVEL__.transport"), GetParam() ? "\"socket\"" : "\"messages\"");
    EXPECT_EQ(m_page.run("[typeof window.__quorvelSocket, typeof window.__quorvelSocketSend]"),
        R"(["undefined","undefined"])");

    // A request, its answer and its failure.
    m_page.run(R"(harness.record(__QUORVEL__.invoke("readClipboardText", {})))");
    m_page.run(R"(harness.record(__QUORVEL__.invoke("openUrl", { url: "https://quorvel.test/terms" })))");
    ASSERT_EQ(m_page.run("host.sent.length"), "2");
    EXPECT_EQ(m_page.run("host.via"), GetParam() ? R"(["socket","socket"])" : R"(["messages","messages"])");
    auto first = request(0);
    EXPECT_EQ(first["operation"], "readClipboardText");
    EXPECT_EQ(first["key"], "page-key-0123");
    EXPECT_EQ(first["args"], Json::object());
    EXPECT_NE(first["success"], first["failure"]);
    auto second = request(1);
    EXPECT_EQ(second["args"], (Json{ { "url", "https://quorvel.test/terms" } }));
    m_page.run(R"(host.answer(1, '{"ok":false,"value":"no opener"}'))");
    m_page.run(R"(host.answer(0, '{"ok":true,"value":"clip"}'))");
    EXPECT_EQ(m_page.run("harness.results"), R"([["failed","no opener"],["ok","clip"]])");
    // Each callback runs once, and its sibling went with it.
    m_page.run(R"(host.answer(0, '{"ok":true,"value":"again"}'))");
    m_page.run("__QUORVEL__.runCallback(" + first["failure"].dump() + ", 'late')");
    EXPECT_EQ(m_page.run("harness.results.length"), "2");

    // Listeners: registered once the host answers, called newest first.
    m_page.run(
        R"(harness.record(__QUORVEL__.listen("e2e://x", (e) => harness.results.push(["older", e.payload, e.id]))))");
    m_page.run(
        R"(harness.record(__QUORVEL__.listen("e2e://x", (e) => harness.results.push(["newer", e.payload, e.id]), "main")))");
    auto listen = request(2);
    EXPECT_EQ(listen["operation"], "listen");
    EXPECT_EQ(listen["args"]["event"], "e2e://x");
    EXPECT_EQ(listen["args"]["windowLabel"], nullptr);
    m_page.run(R"(host.answer(2, '{"ok":true,"value":7}'); host.answer(3, '{"ok":true,"value":8}'))");
    m_page.run(R"(harness.results.length = 0; __QUORVEL__.dispatchEvent("e2e://x", "main", { n: 1 }))");
    EXPECT_EQ(m_page.run("harness.results"), R"([["newer",{"n":1},8],["older",{"n":1},7]])");

    // alert becomes showMessage, with the page's text as it is.
    m_page.run(R"(alert("Check your inbox"))");
    auto alert = request(4);
    EXPECT_EQ(alert["operation"], "showMessage");
    EXPECT_EQ(alert["args"]["message"], "Check your inbox");
}

TEST_P(StartupScriptTest, ThePageKeyReachesNothingThePageCanRead)
{
    m_page.run(R"(harness.record(__QUORVEL__.invoke("readClipboardText", {})))");
    m_page.run(R"(harness.record(__QUORVEL__.listen("e2e://x", () => {})))");
    m_page.run(R"(alert("hello"); harness.record(confirm("sure?")))");
    m_page.run(R"(host.answer(0, '{"ok":true,"value":null}'); host.answer(1, '{"ok":true,"value":1}'))");
    ASSERT_EQ(m_page.run("host.sent.length"), "4");
    ASSERT_EQ(request(0)["key"], "page-key-0123");

    EXPECT_EQ(m_page.run(R"(harness.reaches(seen, "page-key-0123"))"), "false") << m_page.run("seen.map((s) => s[0])");
    for (auto const* what : { "window.__QUORVEL__", "window.alert", "window.confirm" })
        EXPECT_EQ(m_page.run(std::string("harness.reaches(") + what + R"(, "page-key-0123"))"), "false") << what;
}

INSTANTIATE_TEST_SUITE_P(Transports, StartupScriptTest, testing::Values(false, true),
    [](auto const& info) { return info.param ? "Socket" : "Messages"; });

// A page that starts with the socket.
class StartupScriptOnSocketTest : public StartupScriptTest { };

TEST_P(StartupScriptOnSocketTest, WhenTheSocketEndsWhatWaitedFailsAndLaterRequestsUseTheMessages)
{
    m_page.run(R"(harness.record(__QUORVEL__.invoke("readClipboardText", {})))");
    m_page.run(R"(harness.record(__QUORVEL__.listen("e2e://x", () => {})))");
    ASSERT_EQ(m_page.run("host.via"), R"(["socket","socket"])");

    // The connection ends: the extension settles what waited on it with its error.
    m_page.run(R"(host.socketOpen = false;
      host.answer(1, '{"ok":false,"value":"closed before the answer"}');
      host.answer(0, '{"ok":false,"value":"closed before the answer"}'))");
    EXPECT_EQ(m_page.run("harness.results"),
        R"([["failed","closed before the answer"],["failed","closed before the answer"]])");
    EXPECT_EQ(m_page.run("__QUORVEL__.transport"), "\"socket\""); // nothing refused yet

    // The next request is refused by the socket and goes by the messages, whole; the ones after
    // it go there without asking the socket again.
    m_page.run(R"(harness.results.length = 0;
      harness.record(__QUORVEL__.invoke("openUrl", { url: "https://quorvel.test/terms" })))");
    m_page.run(R"(harness.record(__QUORVEL__.invoke("readClipboardText", {})))");
    EXPECT_EQ(m_page.run("host.via"), R"(["socket","socket","messages","messages"])");
    EXPECT_EQ(m_page.run("host.socketCalls"), "3");
    EXPECT_EQ(m_page.run("__QUORVEL__.transport"), "\"messages\"");
    auto refused = request(2);
    EXPECT_EQ(refused["operation"], "openUrl");
    EXPECT_EQ(refused["key"], "page-key-0123");
    EXPECT_EQ(refused["args"], (Json{ { "url", "https://quorvel.test/terms" } }));
    m_page.run(R"(host.answer(3, '{"ok":true,"value":"clip"}'); host.answer(2, '{"ok":true,"value":null}'))");
    EXPECT_EQ(m_page.run("harness.results"), R"([["ok","clip"],["ok",null]])");

    // Still out of the page's reach on the way it now takes.
    EXPECT_EQ(m_page.run(R"(harness.reaches(seen, "page-key-0123"))"), "false") << m_page.run("seen.map((s) => s[0])");
}

INSTANTIATE_TEST_SUITE_P(
    Transports, StartupScriptOnSocketTest, testing::Values(true), [](auto const&) { return "Socket"; });

} // namespace
} // namespace quorvel::bridge
