#pragma once
// The bridge's page-side script, run at document start in every frame of every agent web view:
// one read-only global `agentBridge` with invoke, listen, unlisten, emit and emitTo, and the
// plugins' entry `__agentInvoke` (the same invoke), defined before the plugins' scripts run.

#include <string_view>

namespace platform::bridge {

// JSON arguments go as the default text/plain body, which keeps the fetch a simple CORS
// request (no preflight); typed arrays and ArrayBuffers go as raw bytes. A binary answer comes
// back as raw bytes and resolves to an ArrayBuffer.
inline constexpr std::string_view kPageScript = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, "agentBridge")) return;
  const fetch_ = window.fetch.bind(window);
  const JSONparse = JSON.parse, JSONstringify = JSON.stringify;
  const bytes = new Uint8Array(16);
  window.crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const call = async (command, args) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const init = { method: "POST", body: raw ? args : JSONstringify(args === undefined ? {} : args) };
    if (raw) init.headers = { "Content-Type": "application/octet-stream" };
    const response = await fetch_("agent-ipc://localhost/" + encodeURIComponent(command), init);
    const type = response.headers.get("Content-Type") || "";
    if (response.status === 200 && type.startsWith("application/octet-stream")) {
      return await response.arrayBuffer();
    }
    const text = await response.text();
    let answer;
    try { answer = JSONparse(text); } catch (_) { throw "page bridge: " + response.status + " " + text; }
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  let nextKey = 1;
  const handlers = new Map();   // key -> handler
  const keysById = new Map();   // listener id -> key
  window.addEventListener("message", (e) => {
    const m = e.data && e.data.agentBridgeEvent;
    if (!m || !Array.isArray(m.targets)) return;
    e.stopImmediatePropagation();
    for (const t of m.targets) {
      if (t.doc !== doc) continue;
      const handler = handlers.get(t.key);
      if (handler) handler({ event: m.event, id: t.id, payload: m.payload });
    }
  }, true);
  const bridge = Object.freeze({
    invoke: (command, args = {}) => call(command, args),
    listen: async (event, handler) => {
      const key = nextKey++;
      handlers.set(key, handler);
      try {
        const id = await call("plugin:event|listen", { event, document: doc, handler: key });
        keysById.set(id, key);
        return id;
      } catch (error) {
        handlers.delete(key);
        throw error;
      }
    },
    unlisten: async (event, id) => {
      const key = keysById.get(id);
      keysById.delete(id);
      handlers.delete(key);
      await call("plugin:event|unlisten", { event, eventId: id });
    },
    emit: async (event, payload) => { await call("plugin:event|emit", { event, payload }); },
    emitTo: async (target, event, payload) => {
      await call("plugin:event|emit_to", { target, event, payload });
    },
  });
  Object.defineProperty(window, "agentBridge",
    { value: bridge, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__agentInvoke",
    { value: bridge.invoke, writable: false, enumerable: false, configurable: false });
})();)js";

}  // namespace platform::bridge
