// WebView2 glue. The runtime is loaded without WebView2Loader.dll: its
// EmbeddedBrowserWebView.dll is located as the loader locates it
// (webview2_lookup.h) and its own environment entry point is called, as the
// loader does. Everything portable (asset table, request paths, message
// parsing, commands) lives in the shared code.

#include "page_view.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/platform/windows/wide_text.h"
#include "page_assets.h"
#include "webview2.h"

namespace glimmerly::platform {

namespace {

using namespace webview2;

template <typename T>
class Com {
public:
    Com() = default;
    // Copying is deleted because a copy would Release the same pointer a second time when both are
    // destroyed.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    // Keeps a borrowed pointer (a callback's argument).
    void hold(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        reset();
        p_ = p;
    }
    // Drops what is held and hands out the slot for an out-parameter; the callee's reference then
    // belongs to this wrapper.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) {
            p_->Release();
            p_ = nullptr;
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Turns a string the runtime allocated into a std::wstring and frees the original; a null string
// becomes empty.
std::wstring take(LPWSTR text) {
    std::wstring value = text != nullptr ? text : L"";
    ::CoTaskMemFree(text);
    return value;
}

// A COM callback around a function: IUnknown plus the interface's one Invoke.
template <typename Interface, typename Signature = decltype(&Interface::Invoke)>
class Callback;

// The partial specialization takes the argument list from the type of Interface::Invoke, so one
// template serves every handler interface in the header.
template <typename Interface, typename... Args>
class Callback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit Callback(Function function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        // Only IUnknown and the handler's own interface are answered; any other request gets a
        // null pointer and E_NOINTERFACE.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The object deletes itself when the last reference goes, so it must only ever be made with
    // new.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // An exception from the function becomes E_FAIL, so no C++ exception crosses back into the
        // runtime.
        try {
            return function_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    Function function_;
    // Starts at 1 for the creator's reference, which with_callback drops after registering.
    std::atomic<ULONG> references_{1};
};

// Hands a new callback to `use`, which registers it; the runtime keeps its own reference.
template <typename Interface, typename Function, typename Use>
HRESULT with_callback(Function function, Use use) {
    // If `use` fails and the runtime took no reference, the Release below brings the count to 0
    // and deletes the callback.
    auto* callback = new Callback<Interface>(std::move(function));
    const HRESULT hr = use(callback);
    callback->Release();
    return hr;
}

bool opens_in_browser(std::string_view uri) {
    return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

void open_in_browser(const std::wstring& uri) {
    ::ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

// What the runtime's callbacks reach; they may outlive the view.
struct WebView2PageView::State {
    // The window the controller is made in and sized to, and where failures and losses are posted.
    HWND parent = nullptr;
    // Set by release; every callback checks it first, because callbacks can still arrive after the
    // view has let go of this state.
    bool closed = false;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> webview;
    std::function<void(std::string_view)> message;
    std::string bridge_script;
    // Holds only the first failure until take_failure collects it.
    std::optional<Error> failure;

    // Told to the window through its message loop, never from inside a
    // call of the view's own (the runtime may answer before it returns).
    void failed(Error why) {
        // A second failure, or one after release, is dropped, so at most one kPageFailedMessage is
        // posted per state.
        if (closed || failure) {
            return;
        }
        failure = std::move(why);
        ::PostMessageW(parent, kPageFailedMessage, 0, 0);
    }
};

namespace {

using State = WebView2PageView::State;

class Page {
public:
    // Sizes the page to the parent's whole client area; before the controller exists there is
    // nothing to size.
    static void fit(State& state) {
        if (!state.controller) {
            return;
        }
        RECT bounds{};
        ::GetClientRect(state.parent, &bounds);
        state.controller->put_Bounds(bounds);
    }

    // Runs in the controller callback; each handler it registers captures the shared State, which
    // keeps it alive as long as the runtime holds the handler.
    static HRESULT start(const std::shared_ptr<State>& state, ICoreWebView2Controller* controller) {
        state->controller.hold(controller);
        // Without a webview the page cannot be set up, so start_runtime reports the failure.
        if (FAILED(controller->get_CoreWebView2(state->webview.put()))) {
            return E_FAIL;
        }
        ICoreWebView2* webview = state->webview.get();
        Com<ICoreWebView2Settings> settings;
        if (SUCCEEDED(webview->get_Settings(settings.put()))) {
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            settings->put_IsWebMessageEnabled(TRUE);
        }

        // Every request under the page origin, of any resource kind, is sent to serve instead of
        // the network.
        const std::wstring filter = widen_text(kPageOrigin) + L"/*";
        webview->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
        EventToken token;
        with_callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(*state, args); },
            [&](auto* callback) { return webview->add_WebResourceRequested(callback, &token); });
        with_callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return receive(*state, args); },
            [&](auto* callback) { return webview->add_WebMessageReceived(callback, &token); });
        with_callback<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return navigate(args); },
            [&](auto* callback) { return webview->add_NavigationStarting(callback, &token); });
        with_callback<ICoreWebView2ProcessFailedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                int kind = -1;
                if (!state->closed && SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                    (kind == kBrowserProcessExited || kind == kRenderProcessExited)) {
                    // Not from inside the runtime's own call: the page is torn down.
                    ::PostMessageW(state->parent, kPageLostMessage, 0, 0);
                }
                return S_OK;
            },
            [&](auto* callback) { return webview->add_ProcessFailed(callback, &token); });
        with_callback<ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return new_window(args); },
            [&](auto* callback) { return webview->add_NewWindowRequested(callback, &token); });

        // Fits the page now, as the window may already have its final size before any resize
        // arrives.
        fit(*state);
        // The window's own first frame stays in view until the page has
        // loaded; an empty view over it would only flash.
        controller->put_IsVisible(FALSE);
        const HRESULT shown_when_loaded = with_callback<ICoreWebView2NavigationCompletedEventHandler>(
            [state](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                if (!state->closed && state->controller) {
                    state->controller->put_IsVisible(TRUE);
                }
                return S_OK;
            },
            [&](auto* callback) { return webview->add_NavigationCompleted(callback, &token); });
        // If the handler could not be registered, the view is shown at once, since otherwise
        // nothing would ever make it visible.
        if (FAILED(shown_when_loaded)) {
            controller->put_IsVisible(TRUE);
        }
        // The page loads once the bridge script is in place, so that
        // window.glimmerly exists before the page's own script runs.
        const std::wstring script = widen_text(state->bridge_script);
        return with_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [state](HRESULT, LPCWSTR) -> HRESULT {
                if (!state->closed && state->webview) {
                    // Navigation waits for the script to be registered, whatever that
                    // registration's result was; after release it is skipped.
                    const std::wstring entry = widen_text(kPageOrigin) + L"/" + widen_text(kPageEntry);
                    state->webview->Navigate(entry.c_str());
                }
                return S_OK;
            },
            [&](auto* callback) { return webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), callback); });
    }

private:
    static HRESULT serve(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        // Returning without a response after release or a bad request leaves the request to the
        // runtime.
        if (state.closed || FAILED(args->get_Request(request.put()))) {
            return S_OK;
        }
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        const std::string text = narrow_text(take(uri));
        // A URI outside the page origin gives no path, and an unknown path gives no asset; both
        // cases become an empty 404.
        const auto path = page_request_path(text, kPageOrigin);
        const PageAsset* asset = path ? find_page_asset(*path) : nullptr;
        IStream* body = asset != nullptr
                            ? ::SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size()))
                            : ::SHCreateMemStream(nullptr, 0);
        // Every answer carries the page's content security policy and no-store; only a found asset
        // gets a Content-Type.
        std::wstring headers = L"Content-Security-Policy: " + widen_text(kPageContentSecurityPolicy) +
                               L"\r\nCache-Control: no-store";
        if (asset != nullptr) {
            headers += L"\r\nContent-Type: " + widen_text(asset->media_type);
        }
        Com<ICoreWebView2WebResourceResponse> response;
        if (SUCCEEDED(state.environment->CreateWebResourceResponse(body, asset != nullptr ? 200 : 404,
                                                                   asset != nullptr ? L"OK" : L"Not Found",
                                                                   headers.c_str(), response.put()))) {
            args->put_Response(response.get());
        }
        // Our stream reference is dropped whether or not a response was made.
        if (body != nullptr) {
            body->Release();
        }
        return S_OK;
    }

    static HRESULT receive(State& state, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        args->get_Source(&source);
        // Only our own page may call the program.
        if (state.closed || !page_request_path(narrow_text(take(source)), kPageOrigin)) {
            return S_OK;
        }
        LPWSTR text = nullptr;
        // A string message is passed on as its text; any other message, such as an object, is
        // passed on as its JSON text.
        if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
            state.message(narrow_text(take(text)));
            return S_OK;
        }
        LPWSTR json = nullptr;
        args->get_WebMessageAsJson(&json);
        state.message(narrow_text(take(json)));
        return S_OK;
    }

    // Only the page loads in the window; links open in the user's browser.
    static HRESULT navigate(ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::wstring target = take(uri);
        const std::string text = narrow_text(target);
        // Page-origin navigations and about:blank go ahead; everything else is cancelled.
        if (page_request_path(text, kPageOrigin) || text == "about:blank") {
            return S_OK;
        }
        args->put_Cancel(TRUE);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        // Cancelled navigations the page started by itself are only dropped; the user's clicks on
        // web or mail links open outside.
        if (user != FALSE && opens_in_browser(text)) {
            open_in_browser(target);
        }
        return S_OK;
    }

    static HRESULT new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::wstring target = take(uri);
        // Marking the request handled without giving a new window means none is opened.
        args->put_Handled(TRUE);  // no second browser window of ours
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        if (user != FALSE && opens_in_browser(narrow_text(target))) {
            open_in_browser(target);
        }
        return S_OK;
    }

};

// Loads the runtime's client library and asks it for an environment; the
// rest happens in the runtime's callbacks.
Done start_runtime(const std::shared_ptr<State>& state, const WebView2Runtime& runtime) {
    // Kept loaded for the life of the program: the runtime's objects live in it.
    HMODULE module = ::LoadLibraryW(widen_text(runtime.client).c_str());
    // A load failure returns at once, so the caller sees it directly rather than through the
    // posted failure message.
    if (module == nullptr) {
        return fail("cannot load the WebView2 runtime: " + system_error_text(::GetLastError()));
    }
    auto create = reinterpret_cast<CreateEnvironmentInternal>(
        reinterpret_cast<void*>(::GetProcAddress(module, kCreateEnvironmentInternal)));
    if (create == nullptr) {
        return fail("the WebView2 runtime has no entry point " + std::string(kCreateEnvironmentInternal));
    }
    const std::wstring data = widen_text(runtime.user_data_folder);
    const HRESULT hr = with_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [state](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
            if (state->closed) {
                return S_OK;
            }
            // From here on failures happen inside runtime callbacks, so they go through
            // State::failed and the window's message loop.
            if (FAILED(result) || environment == nullptr) {
                state->failed(Error("the WebView2 runtime did not start: " +
                                    system_error_text(static_cast<DWORD>(result))));
                return S_OK;
            }
            state->environment.hold(environment);
            // The environment handler's result is that of asking for the controller, made as a
            // child of the parent window.
            return with_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                [state](HRESULT made, ICoreWebView2Controller* controller) -> HRESULT {
                    if (state->closed) {
                        // The view was released while the controller was being made, so it is
                        // closed straight away instead of being kept.
                        if (controller != nullptr) {
                            controller->Close();
                        }
                        return S_OK;
                    }
                    if (FAILED(made) || controller == nullptr || FAILED(Page::start(state, controller))) {
                        state->failed(Error("the WebView2 runtime could not make the page: " +
                                            system_error_text(static_cast<DWORD>(made))));
                    }
                    return S_OK;
                },
                [&](auto* callback) { return environment->CreateCoreWebView2Controller(state->parent, callback); });
        },
        [&](auto* callback) {
            // named_folder picks which of the two runtime kinds is asked for; the folder string is
            // the user data folder.
            return create(true, runtime.named_folder ? kRuntimeInFolder : kRuntimeInstalled, data.c_str(), nullptr,
                          callback);
        });
    // Only a synchronous refusal is returned here; the asynchronous outcome arrives in the
    // handlers above.
    if (FAILED(hr)) {
        return fail("the WebView2 runtime did not start: " + system_error_text(static_cast<DWORD>(hr)));
    }
    return {};
}

}  // namespace

WebView2PageView::WebView2PageView() = default;

WebView2PageView::~WebView2PageView() { release(); }

void WebView2PageView::place(HWND parent, WebView2Runtime runtime) {
    // Only records where and with what the next load starts; nothing is started here.
    parent_ = parent;
    runtime_ = std::move(runtime);
}

void WebView2PageView::load(const std::string& bridge_script) {
    // Each load drops any earlier page and begins a new State, so callbacks still pending for the
    // old one find it closed.
    release();
    state_ = std::make_shared<State>();
    state_->parent = parent_;
    state_->bridge_script = bridge_script;
    // The message handler is copied at load time; a later change to events_ reaches only the next
    // load.
    state_->message = events_.message;
    if (!runtime_) {
        // Even this immediate failure is posted rather than returned, so the window learns of
        // every failure the same way.
        state_->failed(Error("the page has no WebView2 runtime to start"));
        return;
    }
    if (auto started = start_runtime(state_, *runtime_); !started) {
        state_->failed(std::move(started.error()));
    }
}

void WebView2PageView::run_script(const std::string& script, ScriptDone done) {
    // A missing callback is replaced by one that does nothing, so the code below can call it
    // without checks.
    if (!done) {
        done = [](std::optional<std::string>) {};
    }
    if (!state_ || !state_->webview) {
        done(std::nullopt);
        return;
    }
    // Shared so that both the completion handler and the failure path below can call it.
    auto finish = std::make_shared<ScriptDone>(std::move(done));
    const HRESULT hr = with_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
        [state = state_, finish](HRESULT result, LPCWSTR json) -> HRESULT {
            if (state->closed) {
                return S_OK;
            }
            std::optional<std::string> value;
            // Only a result that parses as a JSON string is given back; e.g. "\"on\"" gives on,
            // while 42, null or bad JSON give nothing.
            if (SUCCEEDED(result) && json != nullptr) {
                auto parsed = nlohmann::json::parse(narrow_text(json), nullptr, /*allow_exceptions=*/false);
                if (parsed.is_string()) {
                    value = parsed.get<std::string>();
                }
            }
            (*finish)(std::move(value));
            return S_OK;
        },
        [&](auto* callback) { return state_->webview->ExecuteScript(widen_text(script).c_str(), callback); });
    if (FAILED(hr)) {
        (*finish)(std::nullopt);
    }
}

void WebView2PageView::deliver(const std::string& message_json) {
    if (state_ && state_->webview) {
        // Without a webview the message is dropped.
        state_->webview->PostWebMessageAsJson(widen_text(message_json).c_str());
    }
}

void WebView2PageView::release() {
    if (!state_) {
        return;
    }
    // Closed is set before anything is torn down, so callbacks that arrive during or after the
    // teardown ignore it.
    state_->closed = true;
    if (state_->controller) {
        state_->controller->Close();
    }
    state_->webview.reset();
    state_->controller.reset();
    state_->environment.reset();
    // Only the view's reference goes; the State lives on while runtime handlers still hold it.
    state_.reset();
}

void WebView2PageView::fit() {
    if (state_) {
        Page::fit(*state_);
    }
}

void WebView2PageView::focus() {
    if (state_ && state_->controller) {
        state_->controller->MoveFocus(0);  // programmatic
    }
}

std::optional<Error> WebView2PageView::take_failure() {
    if (!state_ || !state_->failure) {
        return std::nullopt;
    }
    // Collecting a failure also releases the page, so the next load starts from nothing.
    auto failure = std::move(state_->failure);
    release();
    return failure;
}

}  // namespace glimmerly::platform
