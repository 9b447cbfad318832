#include "bridge_script.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/this_system.h"
#include "page_api.h"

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
  const unheard = new Map();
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
        // An event that comes before the page listens for it waits for its first listener.
        if (!set || set.size === 0) { unheard.set(message.event, message.payload); return; }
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
        if (unheard.has(event)) {
          const payload = unheard.get(event);
          unheard.delete(event);
          Promise.resolve().then(() => { try { entry(payload); } catch (e) { report(e); } });
        }
        return () => { set.delete(entry); };
      },
      version: ")JS" GLIMMERLY_VERSION R"JS(",
      platform: )JS";

// What the page shows platform-specific texts for (install prompts, paths).
constexpr std::string_view kScriptAfterPlatform = R"JS(,
      // Set by the page; the program calls it just before it releases the view.
      get captureViewState() { return captureViewState || (() => null); },
      set captureViewState(f) { captureViewState = typeof f === "function" ? f : null; },
      viewState: )JS";

constexpr std::string_view kScriptEnd = R"JS(    }),
  });
})();
)JS";

// window.glimmerly's named calls (updater.check(), process.relaunch(), ...),
// one object per namespace, from the page API's bindings.
std::string bound_calls() {
    std::vector<std::string_view> namespaces;
    for (const auto& command : page_commands()) {
        const auto space = command.binding.substr(0, command.binding.find('.'));
        if (!command.binding.empty() && std::ranges::find(namespaces, space) == namespaces.end()) {
            namespaces.push_back(space);
        }
    }
    std::string out;
    for (auto space : namespaces) {
        out.append(",\n      ").append(space).append(": Object.freeze({\n");
        for (const auto& command : page_commands()) {
            const auto dot = command.binding.find('.');
            if (command.binding.empty() || command.binding.substr(0, dot) != space) {
                continue;
            }
            const auto method = command.binding.substr(dot + 1);
            const std::string name = nlohmann::json(command.name).dump();
            out.append("        ").append(method);
            out.append(command.events ? ": (onEvent) => call(" + name + ", {}, onEvent),\n"
                                      : ": () => call(" + name + ", {}),\n");
        }
        out.append("      })");
    }
    out.append(",\n");
    return out;
}

const std::string& script_head() {
    static const std::string head = std::string(kScriptHead)
                                        .append(nlohmann::json(platform::system_name()).dump())
                                        .append(kScriptAfterPlatform);
    return head;
}

const std::string& script_tail() {
    static const std::string tail = bound_calls().append(kScriptEnd);
    return tail;
}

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
    const std::string& head = script_head();
    const std::string& tail = script_tail();
    script.reserve(head.size() + state.size() + tail.size());
    script.append(head).append(state).append(tail);
    return script;
}

}  // namespace glimmerly
