#include "usb_lights.h"

#include <cctype>

namespace glimmerly {

bool is_lamp_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    for (char c : text.substr(1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

Result<LampColours> normalized_lamp_colours(LampColours colours) {
    for (auto* text : {&colours.red, &colours.yellow, &colours.green}) {
        if (!is_lamp_colour(*text)) {
            return fail_coded("invalid_args", "invalid lamp colour `" + *text + "`, expected #rrggbb");
        }
        for (char& c : *text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return colours;
}

}  // namespace glimmerly
