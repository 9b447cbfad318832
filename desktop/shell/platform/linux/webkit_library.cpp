#include "webkit_library.h"

#include <dlfcn.h>

#include <string>

namespace glimmerly::platform {

Result<std::unique_ptr<const WebKitLibrary>> WebKitLibrary::open(const char* library) {
    // Lazy binding: of WebKit's thousands of functions the loader resolves
    // only those called. Local: nothing else in this process looks them up.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load ") + library, why != nullptr ? why : "");
    }
    auto table = std::make_unique<WebKitLibrary>();
    // Looked up from WebKit's handle, which also finds what its own
    // libraries (JavaScriptCore, libsoup) define.
#define GLIMMERLY_WEBKIT_RESOLVE(name)                                                    \
    table->name = reinterpret_cast<decltype(table->name)>(::dlsym(handle, #name));        \
    if (table->name == nullptr) {                                                         \
        return fail(std::string("cannot load ") + library, "it has no function " #name); \
    }
    GLIMMERLY_WEBKIT_FUNCTIONS(GLIMMERLY_WEBKIT_RESOLVE)
#undef GLIMMERLY_WEBKIT_RESOLVE
    return std::unique_ptr<const WebKitLibrary>(std::move(table));
}

}  // namespace glimmerly::platform
