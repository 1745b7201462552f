// The page's bridge, window.__VARNELLO_IPC__, as the script the window host
// injects into the top frame of its own pages at document start.
//
// invoke(cmd, args) posts {cmd, args} as JSON text to the script message
// handler "varnello" and resolves with the reply's data (null when none) or
// rejects with its error text as a plain string. invokeText(cmd, args) posts
// the same and resolves with the reply's text unread, refusals included, so
// the page can compare a large answer with the last one before parsing it
// (the poll's vault load). registerCallback(fn)
// answers a positive id; the host delivers an event with the hidden member
// __deliver(id, message). The object and the global are frozen, so a later
// script can neither replace nor extend them.
#pragma once

namespace tarnu::desktop {

inline constexpr const char* kBridgeMessageHandler = "varnello";

inline constexpr const char* kBridgeScript = R"js((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__VARNELLO_IPC__")) return;
  const channel = window.webkit.messageHandlers.varnello;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const callbacks = new Map();
  let next = 1;
  const send = (cmd, args) => {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => String(reply));
  };
  const bridge = {
    invoke(cmd, args) {
      return send(cmd, args).then((reply) => {
        const answer = parse(reply);
        if (answer.ok) return answer.data === undefined ? null : answer.data;
        throw answer.error;
      });
    },
    invokeText(cmd, args) {
      return send(cmd, args);
    },
    registerCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(bridge, "__deliver", {
    value(id, message) {
      const fn = callbacks.get(id);
      if (typeof fn === "function") fn(message);
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, "__VARNELLO_IPC__", { value: bridge, writable: false, configurable: false });
})();
)js";

// Developer builds only: the page's console and policy refusals echoed to
// the host's standard output through the handler "varnello-console".
inline constexpr const char* kConsoleMessageHandler = "varnello-console";

inline constexpr const char* kConsoleEchoScript = R"js((() => {
  const channel = window.webkit.messageHandlers["varnello-console"];
  const text = (a) => {
    if (typeof a === "string") return a;
    try { return JSON.stringify(a); } catch (e) { return String(a); }
  };
  const post = (level, args) => {
    try { channel.postMessage(level + " " + args.map(text).join(" ")); } catch (e) {}
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => { post(level, args); original(...args); };
  }
  document.addEventListener("securitypolicyviolation", (e) => {
    post("error", ["Refused by the Content Security Policy (" + e.violatedDirective + "): " + e.blockedURI]);
  }, true);
  window.addEventListener("error", (e) => post("error", [String(e.message)]));
  window.addEventListener("unhandledrejection", (e) => post("error", ["unhandled rejection: " + text(e.reason)]));
})();
)js";

}  // namespace tarnu::desktop
