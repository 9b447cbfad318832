#include "light_renderer.h"

namespace glimmerly {

LightReport LightRenderer::picture(LampLevels lamps, const LampColours& colours) const {
    if (model_ == UsbLightModel::delcom) {
        return encode_delcom_lamps(lamps);
    }
    return encode_colour(model_, mix_lamps(lamps, colours));
}

std::vector<LightReport> LightRenderer::frame(LampLevels lamps, const LampColours& colours, RenderTime now) {
    std::vector<LightReport> out;
    LightReport wanted = picture(lamps, colours);
    if (!last_ || *last_ != wanted) {
        lit_ = lamps != LampLevels{} && (model_ == UsbLightModel::delcom || mix_lamps(lamps, colours) != Rgb{});
        last_ = wanted;
        last_write_ = now;
        out.push_back(std::move(wanted));
        return out;
    }
    if (auto due = next_due(); due && now >= *due) {
        last_write_ = now;
        out.push_back(kuando_keep_alive());
    }
    return out;
}

std::optional<RenderTime> LightRenderer::next_due() const {
    if (model_ != UsbLightModel::kuando || !last_ || !lit_) {
        return std::nullopt;
    }
    return last_write_ + kKuandoKeepAliveEvery;
}

}  // namespace glimmerly
