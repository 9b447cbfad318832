#include "usb_light_encoders.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace glimmerly {

namespace {

constexpr std::size_t kKuandoProgramSize = 64;

std::uint8_t kuando_level(std::uint8_t value) {
    // The light's PWM takes 0-100.
    return static_cast<std::uint8_t>((value * 100 + 127) / 255);
}

// A 64-byte program behind the report id, step 0 given.
LightReport kuando_program(std::initializer_list<std::uint8_t> step0) {
    std::vector<std::uint8_t> program(kKuandoProgramSize, 0);
    std::copy(step0.begin(), step0.end(), program.begin());
    program[59] = 0xff;
    program[60] = 0xff;
    program[61] = 0xff;
    kuando_seal(program);
    program.insert(program.begin(), std::uint8_t{0x00});
    return LightReport{ReportKind::output, std::move(program)};
}

}  // namespace

void kuando_seal(std::vector<std::uint8_t>& program) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 62 && i < program.size(); ++i) {
        sum += program[i];
    }
    program.resize(kKuandoProgramSize);
    program[62] = static_cast<std::uint8_t>((sum >> 8) & 0xff);
    program[63] = static_cast<std::uint8_t>(sum & 0xff);
}

LightReport kuando_keep_alive() {
    // Keep-alive op 8, time-out 15 s.
    return kuando_program({0x8f});
}

LightReport encode_colour(UsbLightModel model, Rgb c) {
    switch (model) {
        case UsbLightModel::blink1:
            // Feature report 1, 'n': set at once, LED 0 = all.
            return {ReportKind::feature, {0x01, 'n', c.red, c.green, c.blue, 0x00, 0x00, 0x00}};
        case UsbLightModel::luxafor:
            // Command 1 (static colour), LED 0xff = all.
            return {ReportKind::output, {0x00, 0x01, 0xff, c.red, c.green, c.blue, 0x00, 0x00, 0x00}};
        case UsbLightModel::kuando:
            // Step 0: jump to step 0 (0x10), repeat 0, colour, no on/off timing.
            return kuando_program({0x10, 0x00, kuando_level(c.red), kuando_level(c.green), kuando_level(c.blue), 0x00,
                                   0x00, 0x00});
        case UsbLightModel::embrava:
            // Red, blue, green in that order; steady, no sound; fixed footer.
            return {ReportKind::output, {0x00, c.red, c.blue, c.green, 0x00, 0x00, 0x00, 0xff, 0x22}};
        case UsbLightModel::blinkstick:
            // Feature report 1: the first LED.
            return {ReportKind::feature, {0x01, c.red, c.green, c.blue}};
        case UsbLightModel::muteme: {
            std::uint8_t bits = 0;
            bits |= c.red >= 128 ? 0x01 : 0x00;
            bits |= c.green >= 128 ? 0x02 : 0x00;
            bits |= c.blue >= 128 ? 0x04 : 0x00;
            return {ReportKind::output, {0x00, bits}};
        }
        case UsbLightModel::delcom:
            // Closest lamps to the colour: red, green, or yellow for both.
            return encode_delcom_lamps(LampLevels{
                static_cast<std::uint8_t>(c.red >= 128 && c.green < 128 ? 255 : 0),
                static_cast<std::uint8_t>(c.red >= 128 && c.green >= 128 ? 255 : 0),
                static_cast<std::uint8_t>(c.green >= 128 && c.red < 128 ? 255 : 0)});
        case UsbLightModel::fit_statusb: {
            char text[16];
            std::snprintf(text, sizeof text, "B#%02x%02x%02x\n", c.red, c.green, c.blue);
            std::string line(text);
            return {ReportKind::serial, std::vector<std::uint8_t>(line.begin(), line.end())};
        }
    }
    return {};
}

LightReport encode_delcom_lamps(LampLevels lamps) {
    std::uint8_t on = 0;
    on |= lamps.green >= 128 ? 0x01 : 0x00;
    on |= lamps.red >= 128 ? 0x02 : 0x00;
    on |= lamps.yellow >= 128 ? 0x04 : 0x00;
    // Feature report 0x65 (8 bytes), command 0x0C: the lamps to light, then
    // 0xff for the rest to go dark.
    return {ReportKind::feature, {0x65, 0x0c, on, 0xff, 0x00, 0x00, 0x00, 0x00}};
}

}  // namespace glimmerly
