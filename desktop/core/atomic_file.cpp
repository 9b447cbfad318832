#include "atomic_file.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "path_text.h"
#include "platform/file_sync.h"
#include "platform/files.h"

namespace glimmerly {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

fs::path temporary_path_for(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    auto name = "." + path_text(target.filename()) + ".tmp-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                std::to_string(counter.fetch_add(1));
    return target.parent_path() / path_from_text(name);
}

}  // namespace

Done write_file_atomic(const fs::path& target, std::string_view content, std::optional<fs::perms> permissions) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            return fail(ec.message(), "create folder " + path_text(target.parent_path()));
        }
    }

    const fs::path temp = temporary_path_for(target);
    std::FILE* file = platform::open_file(temp, "wb");
    if (file == nullptr) {
        return fail(errno_text(errno), "create " + path_text(temp));
    }
    int error = 0;
    if (permissions) {
        fs::permissions(temp, *permissions, fs::perm_options::replace, ec);
        if (ec) {
            error = ec.value();
        }
    }
    if (error == 0 && !content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        error = errno != 0 ? errno : EIO;
    }
    if (error == 0) {
        error = platform::sync_file(file);
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        fs::remove(temp, ec);
        return fail(errno_text(error), "write " + path_text(temp));
    }

    auto existing = fs::status(target, ec);
    if (!permissions && !ec && fs::exists(existing)) {
        fs::permissions(temp, existing.permissions(), fs::perm_options::replace, ec);
    }
    if (auto error_text = platform::replace_file(temp, target); !error_text.empty()) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(error_text, "rename over " + path_text(target));
    }
    return {};
}

}  // namespace glimmerly
