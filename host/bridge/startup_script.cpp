#include "bridge/host_services.h"

namespace quorvel::bridge {

namespace {

// Runs in the page before any of its own code. Requests go out through the platform's
// faster socket where the page has it, otherwise through the message channel; either
// answer carries {"ok", "value"}, and the page then calls the one-shot callback it
// registered for that outcome. Callbacks with ids are also how the host reaches handlers
// (shortcuts, program events, event listeners). Once the socket refuses a request (its
// connection has ended, and what waited on it has failed), that request and every later one
// use the channel.
//
// The page may later replace any global or prototype method (Map.prototype.get, JSON.stringify,
// Promise.prototype.then, the channel's postMessage, Object.prototype.toJSON...). Everything used
// after start-up is therefore taken now and called without looking anything up on a prototype;
// the objects that reach JSON.stringify have no prototype, so no toJSON of the page's sees them.
// The page key lives only in this closure, and in no function the page can read the source of.
constexpr std::string_view script_template = R"js((function () {
  "use strict";
  if (window.__QUORVEL__) return;
  const pageKey = @KEY@;
  const windowLabels = Object.freeze(@LABELS@);
  const windowLabel = @LABEL@;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const MapCtor = Map;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapDelete = uncurry(Map.prototype.delete);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const promiseThen = uncurry(Promise.prototype.then);
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const StringCtor = String;
  const Uint32ArrayCtor = Uint32Array;
  const cryptoObject = crypto;
  const getRandomValues = uncurry(crypto.getRandomValues);
  const channel = window.webkit.messageHandlers.quorvel;
  const postMessage = uncurry(channel.postMessage);
  // Taken out of reach of the page's own code, like everything else here.
  let socketSend = typeof window.__quorvelSocketSend === "function" ? window.__quorvelSocketSend : null;
  delete window.__quorvelSocket;
  delete window.__quorvelSocketSend;
  const ignore = () => {};
  const callbacks = new MapCtor();
  // Event name -> { count, byIndex: index -> listener }, oldest first.
  const listeners = new MapCtor();

  // `onAnswer` gets the answer's text, or nothing when the host does not answer.
  function send(text, onAnswer) {
    if (socketSend !== null) {
      if (socketSend(text, onAnswer) !== false) return;
      socketSend = null;
    }
    const answered = postMessage(channel, text);
    // An own constructor: `then` then makes its promise without asking the page's prototype.
    defineProperty(answered, "constructor", { __proto__: null, value: undefined });
    promiseThen(answered, onAnswer, ignore);
  }

  function randomId() {
    const value = new Uint32ArrayCtor(1);
    getRandomValues(cryptoObject, value);
    return value[0];
  }

  function transformCallback(callback, once) {
    let id = randomId();
    while (mapHas(callbacks, id)) id = randomId();
    mapSet(callbacks, id, { __proto__: null, callback, once: once === true });
    return id;
  }

  function runCallback(id, value) {
    const entry = mapGet(callbacks, id);
    if (entry === undefined) return;
    if (entry.once) mapDelete(callbacks, id);
    const callback = entry.callback;
    callback(value);
  }

  function request(operation, args, onSuccess, onFailure) {
    let failure = 0;
    const success = transformCallback((value) => {
      mapDelete(callbacks, failure);
      onSuccess(value);
    }, true);
    failure = transformCallback((error) => {
      mapDelete(callbacks, success);
      onFailure(error);
    }, true);
    const text = stringify({ __proto__: null, operation, success, failure, key: pageKey, args: args ?? { __proto__: null } });
    send(text, (answer) => {
      // A request the host does not accept is never answered.
      if (typeof answer !== "string") return;
      const reply = parse(answer);
      runCallback(reply.ok ? success : failure, reply.value);
    });
  }

  function invoke(operation, args) {
    return new PromiseCtor((resolve, reject) => request(operation, args, resolve, reject));
  }

  function dispatchEvent(event, eventLabel, payload) {
    const registered = mapGet(listeners, event);
    if (registered === undefined) return;
    for (let i = registered.count - 1; i >= 0; i--) {
      const listener = mapGet(registered.byIndex, i);
      if (listener.windowLabel === null || eventLabel === null || listener.windowLabel === eventLabel) {
        runCallback(listener.handler, { event, windowLabel: eventLabel, payload, id: listener.id });
      }
    }
  }

  function listen(event, handler, label) {
    const windowLabel = label ?? null;
    const handlerId = transformCallback(handler);
    return new PromiseCtor((resolve, reject) => {
      const args = { __proto__: null, event, windowLabel, handler: handlerId };
      request("listen", args, (id) => {
        let registered = mapGet(listeners, event);
        if (registered === undefined) {
          registered = { __proto__: null, count: 0, byIndex: new MapCtor() };
          mapSet(listeners, event, registered);
        }
        mapSet(registered.byIndex, registered.count, { __proto__: null, id, windowLabel, handler: handlerId });
        registered.count += 1;
        resolve(id);
      }, reject);
    });
  }

  window.alert = (message) => {
    request("showMessage", { __proto__: null, message: StringCtor(message) }, ignore, ignore);
  };
  window.confirm = () => invoke("dialog|confirm", { __proto__: null });

  defineProperty(window, "__QUORVEL__", {
    value: freeze({
      // Which way requests travel now: "socket" or "messages".
      get transport() {
        return socketSend !== null ? "socket" : "messages";
      },
      windowLabels,
      windowLabel,
      invoke,
      transformCallback,
      runCallback,
      dispatchEvent,
      listen,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

void replace_all(std::string& text, std::string_view marker, std::string const& value)
{
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

} // namespace

std::string HostServices::startup_script(std::string const& window_label) const
{
    Json labels = Json::array();
    for (auto const* window : m_windows)
        labels.push_back(window->label());
    if (labels.empty())
        labels.push_back(window_label);

    std::string script(script_template);
    replace_all(script, "@KEY@", Json(m_options.page_key).dump());
    replace_all(script, "@LABELS@", labels.dump());
    replace_all(script, "@LABEL@", Json(window_label).dump());
    return script;
}

} // namespace quorvel::bridge
