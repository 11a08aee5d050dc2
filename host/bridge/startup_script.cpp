#include "bridge/host_services.h"

namespace quorvel::bridge {

namespace {

// Runs in the page before any of its own code. Requests go out through the platform's
// faster socket where the page has it, otherwise through the message channel; either
// answer carries {"ok", "value"}, and the page then calls the one-shot callback it
// registered for that outcome. Callbacks with ids are also how the host
// reaches handlers (shortcuts, program events, event listeners).
constexpr std::string_view script_template = R"js((function () {
  "use strict";
  if (window.__QUORVEL__) return;
  const pageKey = @KEY@;
  const windowLabels = Object.freeze(@LABELS@);
  const windowLabel = @LABEL@;
  const channel = window.webkit.messageHandlers.quorvel;
  // Taken out of reach of the page's own code, like everything else here.
  const socket = typeof window.__quorvelSocket === "function" ? window.__quorvelSocket : null;
  delete window.__quorvelSocket;
  delete window.__quorvelSocketSend;
  const send = socket ?? ((request) => channel.postMessage(request));
  const callbacks = new Map();
  const listeners = new Map();

  function randomId() {
    return crypto.getRandomValues(new Uint32Array(1))[0];
  }

  function transformCallback(callback, once) {
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, { callback, once: once === true });
    return id;
  }

  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(value);
  }

  function invoke(operation, args) {
    return new Promise((resolve, reject) => {
      let failure = 0;
      const success = transformCallback((value) => {
        callbacks.delete(failure);
        resolve(value);
      }, true);
      failure = transformCallback((error) => {
        callbacks.delete(success);
        reject(error);
      }, true);
      const request = JSON.stringify({ operation, success, failure, key: pageKey, args: args ?? {} });
      send(request).then(
        (answer) => {
          // A request the host does not accept is never answered.
          if (typeof answer !== "string") return;
          const { ok, value } = JSON.parse(answer);
          runCallback(ok ? success : failure, value);
        },
        () => {},
      );
    });
  }

  function dispatchEvent(event, eventLabel, payload) {
    const registered = listeners.get(event);
    if (!registered) return;
    for (let i = registered.length - 1; i >= 0; i--) {
      const listener = registered[i];
      if (listener.windowLabel === null || eventLabel === null || listener.windowLabel === eventLabel) {
        runCallback(listener.handler, { event, windowLabel: eventLabel, payload, id: listener.id });
      }
    }
  }

  async function listen(event, handler, label) {
    const windowLabel = label ?? null;
    const handlerId = transformCallback(handler);
    const id = await invoke("listen", { event, windowLabel, handler: handlerId });
    const registered = listeners.get(event) ?? [];
    registered.push({ id, windowLabel, handler: handlerId });
    listeners.set(event, registered);
    return id;
  }

  window.alert = (message) => {
    invoke("showMessage", { message: String(message) }).catch(() => {});
  };
  window.confirm = () => invoke("dialog|confirm", {});

  Object.defineProperty(window, "__QUORVEL__", {
    value: Object.freeze({
      pageKey,
      // Which way requests travel: "socket" or "messages".
      transport: socket ? "socket" : "messages",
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
