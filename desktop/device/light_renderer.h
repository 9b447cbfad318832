#pragma once

// Turns the lamps we want into the reports one light needs, sending a
// picture only when its bytes change, plus the keep-alive a model needs to
// stay lit. Pure: the caller passes the time and does the writing.

#include <chrono>
#include <optional>
#include <vector>

#include "core/usb_lights.h"
#include "lamp_timeline.h"
#include "usb_light_encoders.h"
#include "usb_light_models.h"

namespace glimmerly {

using RenderTime = std::chrono::steady_clock::time_point;

// Kuando goes dark about 15 s after its last keep-alive; this leaves room
// for a late wake-up.
inline constexpr std::chrono::seconds kKuandoKeepAliveEvery{8};

class LightRenderer {
public:
    explicit LightRenderer(UsbLightModel model) : model_(model) {}

    // What to send now for `lamps`: the picture when its bytes differ from
    // the last one sent, a keep-alive when one is due, else nothing.
    std::vector<LightReport> frame(LampLevels lamps, const LampColours& colours, RenderTime now);

    // When the renderer must run again on its own (a keep-alive), if ever.
    std::optional<RenderTime> next_due() const;

    // After a failed write: the next frame is sent whatever it holds.
    void forget() { last_.reset(); }

    UsbLightModel model() const { return model_; }

private:
    LightReport picture(LampLevels lamps, const LampColours& colours) const;

    UsbLightModel model_;
    std::optional<LightReport> last_;
    bool lit_ = false;
    RenderTime last_write_{};
};

}  // namespace glimmerly
