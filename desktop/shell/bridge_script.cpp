#include "bridge_script.h"

#include <string_view>

#include <nlohmann/json.hpp>

// What the page shows platform-specific texts for (install prompts, paths).
#ifdef _WIN32
#define GLIMMERLY_PAGE_PLATFORM "windows"
#else
#define GLIMMERLY_PAGE_PLATFORM "linux"
#endif

namespace glimmerly {

namespace {

constexpr std::string_view kScriptHead = R"JS((() => {
  "use strict";
  if (window.glimmerly) return;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerly;
  const webview2 = window.chrome && window.chrome.webview;
  const post = webkit ? (text) => webkit.postMessage(text)
             : webview2 ? (text) => webview2.postMessage(text)
             : null;
  if (!post) return;

  let nextId = 1;
  const calls = new Map();
  const listeners = new Map();
  let captureViewState = null;

  // A failed call: String() of it is the program's text, as the page has
  // always shown it; `code` tells failures apart without reading the text.
  class GlimmerlyError extends Error {
    constructor(text, code) {
      super(text);
      this.name = "GlimmerlyError";
      this.code = typeof code === "string" ? code : "";
    }
    toString() { return this.message; }
  }

  function call(command, args, onEvent) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject, onEvent });
      try {
        post(JSON.stringify({ id, command, args: args === undefined ? {} : args }));
      } catch (e) {
        calls.delete(id);
        reject(new GlimmerlyError(String(e && e.message || e), "post_failed"));
      }
    });
  }

  function report(e) {
    setTimeout(() => { throw e; });
  }

  function receive(message) {
    switch (message.kind) {
      case "reply": {
        const pending = calls.get(message.id);
        if (!pending) return;
        calls.delete(message.id);
        if (message.ok) pending.resolve(message.value);
        else pending.reject(new GlimmerlyError(String(message.error), message.code));
        return;
      }
      case "callEvent": {
        const pending = calls.get(message.id);
        if (pending && typeof pending.onEvent === "function") {
          try { pending.onEvent(message.payload); } catch (e) { report(e); }
        }
        return;
      }
      case "event": {
        const set = listeners.get(message.event);
        if (!set) return;
        for (const callback of [...set]) {
          try { callback(message.payload); } catch (e) { report(e); }
        }
        return;
      }
      case "refused":
        console.error("glimmerly: " + message.error);
        return;
    }
  }

  Object.defineProperty(window, "__glimmerlyReceive", { value: receive });
  // WebView2 posts the program's messages to the page (PostWebMessageAsJson).
  if (!webkit) webview2.addEventListener("message", (event) => receive(event.data));
  Object.defineProperty(window, "glimmerly", {
    enumerable: true,
    value: Object.freeze({
      invoke: (command, args) => call(command, args),
      listen(event, callback) {
        if (typeof callback !== "function") throw new TypeError("listen: callback must be a function");
        let set = listeners.get(event);
        if (!set) listeners.set(event, set = new Set());
        const entry = (payload) => callback(payload);
        set.add(entry);
        return () => { set.delete(entry); };
      },
      version: ")JS" GLIMMERLY_VERSION R"JS(",
      platform: ")JS" GLIMMERLY_PAGE_PLATFORM R"JS(",
      // Set by the page; the program calls it just before it releases the view.
      get captureViewState() { return captureViewState || (() => null); },
      set captureViewState(f) { captureViewState = typeof f === "function" ? f : null; },
      viewState: )JS";

constexpr std::string_view kScriptTail = R"JS(,
      updater: Object.freeze({
        check: () => call("updater.check", {}),
        downloadAndInstall: (onEvent) => call("updater.download_and_install", {}, onEvent),
      }),
      process: Object.freeze({
        relaunch: () => call("process.relaunch", {}),
      }),
    }),
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::optional<std::string>& view_state) {
    // Handed back as a JSON literal: anything the page gave that does not
    // parse is dropped rather than spliced into the script.
    std::string state = "null";
    if (view_state && view_state->size() <= kMaxViewStateBytes) {
        auto parsed = nlohmann::json::parse(*view_state, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_discarded()) {
            state = parsed.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
        }
    }
    std::string script;
    script.reserve(kScriptHead.size() + state.size() + kScriptTail.size());
    script.append(kScriptHead).append(state).append(kScriptTail);
    return script;
}

}  // namespace glimmerly
