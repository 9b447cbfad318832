// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the
// Windows tests under Wine (which has no WebView2): it answers the program's
// calls through the interfaces of desktop/shell/platform/windows/webview2.h,
// plays a page (asset requests, navigation, messages from the page), and
// writes what the program did to stand-in.log beside itself. It checks the
// program's glue and the order of its calls, not the real runtime's ABI.

#include <windows.h>

#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/windows/webview2.h"
#include "platform/windows/win32.h"

namespace {

using namespace glimmerly::platform::webview2;

std::string narrow(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

LPWSTR copy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    text.copy(out, text.size());
    out[text.size()] = L'\0';
    return out;
}

HMODULE self_module() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&self_module), &module);
    return module;
}

void log(const std::string& line) {
    wchar_t path[MAX_PATH]{};
    ::GetModuleFileNameW(self_module(), path, MAX_PATH);
    std::wstring file(path);
    file = file.substr(0, file.find_last_of(L'\\') + 1) + L"stand-in.log";
    if (FILE* out = ::_wfopen(file.c_str(), L"ab")) {
        std::fputs((line + "\n").c_str(), out);
        std::fclose(out);
    }
}

template <typename Interface>
class Object : public Interface {
public:
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    std::atomic<ULONG> references_{1};
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::wstring headers) : content_(content), status_(status), headers_(std::move(headers)) {
        if (content_ != nullptr) {
            content_->AddRef();
        }
    }
    ~Response() override {
        if (content_ != nullptr) {
            content_->Release();
        }
    }
    std::string describe() const {
        STATSTG stat{};
        if (content_ != nullptr) {
            content_->Stat(&stat, STATFLAG_NONAME);
        }
        return std::to_string(status_) + " " + std::to_string(stat.cbSize.QuadPart) + " bytes" +
               (headers_.find(L"Content-Security-Policy: default-src 'self'") != std::wstring::npos ? " csp" : "");
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }

private:
    IStream* content_;
    int status_;
    std::wstring headers_;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(IUnknown**) override { return E_NOTIMPL; }

private:
    std::wstring uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
    ~ResourceArgs() override {
        request_->Release();
        if (response_ != nullptr) {
            response_->Release();
        }
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        request_->AddRef();
        *request = request_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response->AddRef();
        response_ = static_cast<Response*>(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext*) override { return E_NOTIMPL; }
    std::string answer() const { return response_ != nullptr ? response_->describe() : "no answer"; }

private:
    Request* request_;
    Response* response_ = nullptr;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = copy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        *json = copy(text_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = copy(text_);
        return S_OK;
    }

private:
    std::wstring source_;
    std::wstring text_;
};

class FailureArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FailureArgs(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    int kind_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64*) override { return E_NOTIMPL; }
    bool cancelled() const { return cancel_ != FALSE; }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class Settings final : public Object<ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) override { return S_OK; }
};

constexpr const wchar_t* kOrigin = L"https://glimmerly.localhost";

class WebView final : public Object<ICoreWebView2> {
public:
    ~WebView() override {
        if (inbox_view_ == this) {
            inbox_view_ = nullptr;
        }
        for (IUnknown* handler : {static_cast<IUnknown*>(resources_), static_cast<IUnknown*>(messages_),
                                  static_cast<IUnknown*>(navigation_), static_cast<IUnknown*>(failures_),
                                  static_cast<IUnknown*>(completed_)}) {
            if (handler != nullptr) {
                handler->Release();
            }
        }
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new Settings();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventToken* token) override {
        return keep(navigation_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventToken* token) override {
        return keep(messages_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventToken* token) override {
        return keep(resources_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*,
                                                     EventToken* token) override {
        token->value = 4;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext) override {
        log("filter " + narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        const std::string text = narrow(script);
        log(std::string("script ") + (text.find("Object.defineProperty(window, \"glimmerly\"") != std::string::npos
                                          ? "defines window.glimmerly"
                                          : "without window.glimmerly"));
        // What the program hands back to a page made after a release.
        const std::string field = "viewState: ";
        if (const auto at = text.find(field); at != std::string::npos) {
            const auto start = at + field.size();
            log("script view state " + text.substr(start, text.find(",\n", start) - start));
        }
        scripts_ = true;
        return handler != nullptr ? handler->Invoke(S_OK, L"1") : S_OK;
    }
    // What a page does after loading: fetch its assets, follow a link, call the program.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        log(std::string("navigate ") + narrow(uri) + (scripts_ ? " after the script" : " before the script"));
        navigate(uri);
        for (const wchar_t* asset : {L"/index.html", L"/js/main.js?v=1", L"/missing.js"}) {
            serve(std::wstring(kOrigin) + asset);
        }
        serve(L"https://example.com/tracker.js");
        navigate(L"https://example.com/");
        message(L"https://evil.example/", L"{\"id\":1,\"command\":\"get_status\",\"args\":{}}");
        message(kOrigin + std::wstring(L"/index.html"), L"{\"id\":2,\"command\":\"get_status\",\"args\":{}}");
        message(kOrigin + std::wstring(L"/index.html"), L"not json");
        if (completed_ != nullptr) {
            log("navigation completed");
            completed_->Invoke(this, nullptr);
        }
        start_inbox();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        log("posted " + narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler, EventToken*) override {
        handler->QueryInterface(ICoreWebView2NavigationCompletedEventHandler::iid, reinterpret_cast<void**>(&completed_));
        return completed_ != nullptr ? S_OK : E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventToken* token) override {
        return keep(failures_, handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
    // The page's answer to the program's request for its view state: what
    // the user left (a guide step, an unsaved edit), as the page words it.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        log("execute " + narrow(script));
        if (handler != nullptr) {
            handler->Invoke(S_OK, L"\"{\\\"guideStep\\\":3,\\\"draft\\\":\\\"红灯闪\\\"}\"");
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, WebResourceContext) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventToken) override { return E_NOTIMPL; }

private:
    template <typename Handler>
    static HRESULT keep(Handler*& slot, Handler* handler, EventToken* token) {
        handler->AddRef();
        slot = handler;
        token->value = 1;
        return S_OK;
    }
    void navigate(const std::wstring& uri) {
        auto* args = new NavigationArgs(uri);
        if (navigation_ != nullptr) {
            navigation_->Invoke(this, args);
        }
        log("navigation " + narrow(uri.c_str()) + (args->cancelled() ? " cancelled" : " allowed"));
        args->Release();
    }
    void serve(const std::wstring& uri) {
        auto* args = new ResourceArgs(uri);
        if (resources_ != nullptr) {
            resources_->Invoke(this, args);
        }
        log("served " + narrow(uri.c_str()) + " " + args->answer());
        args->Release();
    }
    // Further calls of the page come from the test: each line of inbox.txt
    // (written beside this file, then renamed into place) is a message from
    // the page's origin, read on the program's own thread like the real ones.
    void start_inbox() {
        static bool reading = false;
        inbox_view_ = this;
        if (!reading) {
            reading = true;
            ::SetTimer(nullptr, 0, 100, &WebView::read_inbox);
        }
    }
    static void CALLBACK read_inbox(HWND, UINT, UINT_PTR, DWORD) {
        wchar_t path[MAX_PATH]{};
        ::GetModuleFileNameW(self_module(), path, MAX_PATH);
        std::wstring file(path);
        file = file.substr(0, file.find_last_of(L'\\') + 1) + L"inbox.txt";
        FILE* in = inbox_view_ != nullptr ? ::_wfopen(file.c_str(), L"rb") : nullptr;
        if (in == nullptr) {
            return;
        }
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
            text.append(buffer, n);
        }
        std::fclose(in);
        ::DeleteFileW(file.c_str());
        for (std::size_t start = 0; start < text.size() && inbox_view_ != nullptr;) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            // "!process-failed <kind>": the runtime reports a process of the page's as ended.
            if (line.starts_with("!process-failed ")) {
                log("process failed " + line.substr(16));
                if (inbox_view_->failures_ != nullptr) {
                    auto* args = new FailureArgs(std::atoi(line.c_str() + 16));
                    inbox_view_->failures_->Invoke(inbox_view_, args);
                    args->Release();
                }
            } else if (!line.empty()) {
                log("page sends " + line);
                inbox_view_->message(kOrigin + std::wstring(L"/index.html"), wide(line));
            }
        }
    }
    static std::wstring wide(const std::string& text) {
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
        return out;
    }
    static inline WebView* inbox_view_ = nullptr;

    void message(const std::wstring& source, const std::wstring& text) {
        auto* args = new MessageArgs(source, text);
        if (messages_ != nullptr) {
            messages_->Invoke(this, args);
        }
        args->Release();
    }

    ICoreWebView2WebResourceRequestedEventHandler* resources_ = nullptr;
    ICoreWebView2WebMessageReceivedEventHandler* messages_ = nullptr;
    ICoreWebView2NavigationStartingEventHandler* navigation_ = nullptr;
    ICoreWebView2ProcessFailedEventHandler* failures_ = nullptr;
    ICoreWebView2NavigationCompletedEventHandler* completed_ = nullptr;
    bool scripts_ = false;
};

class Controller final : public Object<ICoreWebView2Controller> {
public:
    ~Controller() override { webview_->Release(); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        log(visible ? "visible" : "invisible");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        log("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        log("closed");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
        webview_->AddRef();
        *webview = webview_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }

private:
    WebView* webview_ = new WebView();
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        wchar_t window_class[64]{};
        ::GetClassNameW(parent, window_class, 64);
        log("controller in " + narrow(window_class));
        auto* controller = new Controller();
        const HRESULT hr = handler->Invoke(S_OK, controller);
        controller->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new Response(content, status, headers != nullptr ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, EventToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventToken) override { return E_NOTIMPL; }
};

// Whether the program's main window is on screen when the runtime is
// started, and the colour at its top left corner (its own first frame until
// a page covers it).
std::string main_window_now() {
    HWND hwnd = ::FindWindowW(glimmerly::platform::kMainWindowClass, nullptr);
    if (hwnd == nullptr) {
        return "none";
    }
    if (::IsWindowVisible(hwnd) == FALSE) {
        return "hidden";
    }
    HDC dc = ::GetDC(hwnd);
    const COLORREF pixel = ::GetPixel(dc, 4, 4);
    ::ReleaseDC(hwnd, dc);
    char colour[8]{};
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", GetRValue(pixel), GetGValue(pixel), GetBValue(pixel));
    return std::string("shown ") + colour;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, LPCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    log("starting with the main window " + main_window_now());
    log("environment runtime " + std::to_string(runtime_type) + " data " + narrow(user_data_folder));
    auto* environment = new Environment();
    const HRESULT hr = handler->Invoke(S_OK, environment);
    environment->Release();
    return hr;
}
