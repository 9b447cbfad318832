#pragma once

#include <string_view>

namespace glimmerly {

// The default animation configuration as JSON text: the build embeds
// page/default-animations.json, which the page's preview and the page
// tests read too, so that the defaults are written down once.
extern const std::string_view kDefaultAnimationsJson;

}  // namespace glimmerly
