#include "shell_quoting.h"

namespace glimmerly {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t hit = text.find(from); !from.empty() && hit != std::string_view::npos;
         hit = text.find(from, start)) {
        out.append(text, start, hit - start);
        out.append(to);
        start = hit + from.size();
    }
    out.append(text, start);
    return out;
}

std::string single_quoted(std::string_view path) { return "'" + replace_all(path, "'", R"('\'')") + "'"; }

std::string double_quoted(std::string_view path) { return "\"" + replace_all(path, "\"", R"(\")") + "\""; }

std::string json_string_escaped(std::string_view text) {
    return replace_all(replace_all(text, "\\", R"(\\)"), "\"", R"(\")");
}

std::string escaped_double_quoted(std::string_view path) {
    return R"(\")" + json_string_escaped(path) + R"(\")";
}

std::string escaped_bare(std::string_view path) { return replace_all(path, "\\", R"(\\)"); }

}  // namespace glimmerly
