#include "config_file.h"

#include "core/platform/files.h"
#include "core/utf8.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace glimmerly {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unexpected<ConfigReadError> read_failure(int error) {
    return std::unexpected(ConfigReadError{error == ENOENT, std::generic_category().message(error)});
}

}  // namespace

std::expected<std::string, ConfigReadError> read_config_text(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
    if (!file) {
        return read_failure(errno != 0 ? errno : EIO);
    }
    std::string text;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        text.append(buffer, got);
    }
    if (std::ferror(file.get())) {
        // A folder opens but does not read (EISDIR).
        return read_failure(errno != 0 ? errno : EIO);
    }
    if (!is_valid_utf8(text)) {
        return std::unexpected(ConfigReadError{false, "stream did not contain valid UTF-8"});
    }
    return text;
}

}  // namespace glimmerly
