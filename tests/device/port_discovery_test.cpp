#include <gtest/gtest.h>

#include <map>

#include "core/path_text.h"
#include "device/port_discovery.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;

ListedSerialPort usb(std::string name, std::uint16_t vendor, std::uint16_t product,
                     std::optional<std::string> manufacturer = std::nullopt) {
    return {std::move(name), UsbPortDetails{vendor, product, std::move(manufacturer)}};
}
ListedSerialPort plain(std::string name) { return {std::move(name), std::nullopt}; }

TEST(PortScore, RulesInTheirOrder) {
    struct Case {
        ListedSerialPort port;
        int score;
    };
    const Case cases[] = {
        {usb("/dev/ttyUSB0", 0x1a86, 0x7523), 100},
        {usb("/dev/ttyUSB0", 0x1a86, 0x55d4), 0},
        {usb("/dev/ttyACM0", 0x303a, 0x1001), 90},
        {usb("/dev/ttyUSB1", 0x10c4, 0xea60), 90},
        {usb("/dev/ttyUSB2", 0x0403, 0x6001), 90},
        {usb("/dev/ttyACM1", 0x2341, 0x0043), 0},
        {usb("COM3", 0x2341, 0x0043), 50},          // COM rule comes before the ids
        {usb("COM4", 0x1a86, 0x55d4), 50},
        {usb("/dev/ttyACM0", 0x303a, 0x1001, "LG Electronics"), 0},
        {usb("/dev/ttyACM0", 0x303a, 0x1001, "Bulgaria Labs"), 0},  // "lg" anywhere
        {usb("/dev/cu.wchusbserial-10", 0x2341, 0x0043), 100},
        {usb("/dev/cu.SLAB_USBtoUART", 0, 0), 90},
        {usb("/dev/cu.Bluetooth-usbserial", 0x1a86, 0x7523), 0},
        {plain("COM7"), 50},
        {plain("/dev/cu.usbserial-110"), 100},
        {plain("/dev/cu.wchusbserial-110"), 100},   // counted once
        {plain("/dev/cu.SLAB_USBtoUART"), 90},
        {plain("/dev/ttyS0"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial_port_score_from_info(c.port), c.score) << c.port.name;
    }
    EXPECT_EQ(serial_port_score_from_usb_metadata("/dev/ttyUSB0", std::nullopt, "1A86", "7523"), 100);
}

TEST(PortRules, DisplayAndComPortRules) {
    EXPECT_FALSE(is_display_serial_port("/dev/tty.usbserial-110"));
    EXPECT_TRUE(is_display_serial_port("/dev/cu.usbserial-110"));
    EXPECT_FALSE(is_display_serial_port("/dev/cu.Bluetooth-Incoming-Port"));
    EXPECT_FALSE(is_display_serial_port("/dev/cu.DEBUG-CONSOLE"));
    EXPECT_TRUE(is_display_serial_port("/dev/ttyUSB0"));

    for (const char* yes : {"COM1", "com7", "COM12", "cOm3"}) {
        EXPECT_TRUE(is_windows_com_port(yes)) << yes;
    }
    for (const char* no : {"COM", "COM3A", "\\\\.\\COM3", "/dev/ttyUSB0", "COM-1", ""}) {
        EXPECT_FALSE(is_windows_com_port(no)) << no;
    }
    test::TempDir dir;
    EXPECT_TRUE(serial_path_missing(path_text(dir.path() / "ttyUSB9")));
    EXPECT_FALSE(serial_path_missing(path_text(dir.path())));
    EXPECT_FALSE(serial_path_missing("COM3"));  // never looked up
    EXPECT_EQ(usb_id_text(0x0403), "0403");
    EXPECT_EQ(usb_id_text(0xEA60), "ea60");
}

TEST(ExtraPorts, ListedAsEspressifUsbPorts) {
    auto ports = extra_serial_ports("/dev/pts/3, /dev/pts/4,,");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[1], usb("/dev/pts/4", 0x303a, 0x1001, "Espressif"));
    EXPECT_EQ(serial_port_score_from_info(ports[0]), 90);
    EXPECT_TRUE(extra_serial_ports("").empty());
}

// Ports and the devices that answer on them, with the order of greetings.
struct FakeBus {
    std::vector<ListedSerialPort> ports;
    std::map<std::string, DeviceInfo> devices;
    std::vector<std::string> probed;

    PortLister lister() {
        return [this]() -> Result<std::vector<ListedSerialPort>> { return ports; };
    }
    DeviceProber prober() {
        return [this](const std::string& path, std::chrono::milliseconds) -> std::optional<DeviceInfo> {
            probed.push_back(path);
            auto it = devices.find(path);
            if (it == devices.end()) {
                return std::nullopt;
            }
            return it->second;
        };
    }
};

TEST(SelectSerialDevice, ProbesByScoreAndHonoursTheActiveDevice) {
    FakeBus bus;
    bus.ports = {
        usb("/dev/ttyACM0", 0x303a, 0x1001),  // 90
        usb("/dev/ttyUSB0", 0x1a86, 0x7523),  // 100
        usb("/dev/ttyACM1", 0x10c4, 0xea60),  // 90
        usb("/dev/ttyACM2", 0x2341, 0x0043),  // 0, never probed
        usb("/dev/ttyACM3", 0x303a, 0x1001, "LG"),
    };
    bus.devices = {{"/dev/ttyACM0", {"esp32-a", "1", BoardType::esp32}},
                   {"/dev/ttyACM1", {"esp32-b", std::nullopt, BoardType::esp32}}};

    auto first = select_serial_device(std::nullopt, bus.lister(), bus.prober());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "/dev/ttyACM0");
    EXPECT_EQ(bus.probed, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0"}));

    bus.probed.clear();
    auto chosen = select_serial_device("esp32-b", bus.lister(), bus.prober());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, (SelectedDevice{"/dev/ttyACM1", {"esp32-b", std::nullopt, BoardType::esp32}}));
    EXPECT_EQ(bus.probed, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyACM1"}));

    auto absent = select_serial_device("esp32-z", bus.lister(), bus.prober());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message,
              "未找到 Glimmerly Light protocol 2 设备。可用端口: /dev/ttyUSB0, /dev/ttyACM0, /dev/ttyACM1. 当前设备: "
              "esp32-z.");
}

TEST(SelectSerialDevice, OtherMakersLightsAreNeverGreeted) {
    FakeBus bus;
    bus.ports = {
        usb("/dev/ttyUSB0", 0x10c4, 0xea60, "muteSync"),  // MuteSync on a CP210x
        usb("/dev/ttyACM0", 0x303a, 0x81df, "Busy Tag"),
        usb("/dev/ttyACM1", 0x2047, 0x03df),  // fit-statUSB
        usb("/dev/ttyUSB1", 0x10c4, 0xea60, "Silicon Labs"),
    };
    bus.devices = {{"/dev/ttyUSB1", {"esp32-a", std::nullopt, BoardType::esp32}}};
    auto chosen = select_serial_device(std::nullopt, bus.lister(), bus.prober());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path, "/dev/ttyUSB1");
    auto listed = list_usb_devices_for_status(AppStatus{}, bus.lister(), bus.prober());
    ASSERT_TRUE(listed);
    EXPECT_EQ(bus.probed, (std::vector<std::string>{"/dev/ttyUSB1", "/dev/ttyUSB1"}));
}

TEST(SelectSerialDevice, ErrorTexts) {
    FakeBus empty;
    auto none = select_serial_device(std::nullopt, empty.lister(), empty.prober());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "未找到 Glimmerly Light protocol 2 设备。可用端口: 无.");

    PortLister broken = []() -> Result<std::vector<ListedSerialPort>> { return fail("sysfs gone"); };
    auto failed = select_serial_device(std::nullopt, broken, empty.prober());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "unable to list serial ports");
    EXPECT_EQ(failed.error().cause, "sysfs gone");
}

AppStatus status_with(SerialDevicesConfig devices, SerialStatus serial = {}) {
    AppStatus status;
    status.config.edit().serial_devices = std::move(devices);
    status.serial = std::move(serial);
    return status;
}

TEST(ListUsbDevices, ListsAnsweringPortsWithKnownNamesAndTheBridgePort) {
    FakeBus bus;
    bus.ports = {usb("/dev/ttyACM0", 0x303a, 0x1001, "Espressif"), plain("/dev/ttyS0"),
                 plain("/dev/tty.usbserial-1"), usb("/dev/ttyUSB0", 0x2341, 0x0043)};
    bus.devices = {{"/dev/ttyACM0", {"esp32-a", std::nullopt, BoardType::esp32}},
                   {"/dev/ttyS0", {"lamp-s", "0.9", BoardType::unknown}}};
    SerialDevicesConfig known;
    known.active_device_id = "esp32-a";
    known.devices["esp32-a"] = {"esp32-a", "Desk light", BoardType::esp32, "1.4.0", std::nullopt};
    known.devices["esp32c3-held"] = {"esp32c3-held", std::nullopt, std::nullopt, "3.0", std::nullopt};
    SerialStatus serial{true, "/dev/ttyUSB7", "esp32c3-held", std::nullopt, std::nullopt, std::nullopt};

    auto listed = list_usb_devices_for_status(status_with(known, serial), bus.lister(), bus.prober());
    ASSERT_TRUE(listed);
    // Every shown port is greeted, whatever its score.
    EXPECT_EQ(bus.probed, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0], (UsbDeviceInfo{"/dev/ttyACM0", "Espressif", "303a", "1001", BoardType::esp32, true, true,
                                           true, "esp32-a", "Desk light", "1.4.0"}));
    EXPECT_EQ((*listed)[1], (UsbDeviceInfo{"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, BoardType::unknown,
                                           true, true, false, "lamp-s", "Lumora Light lamp-s", "0.9"}));
    EXPECT_EQ((*listed)[2], (UsbDeviceInfo{"/dev/ttyUSB7", std::nullopt, std::nullopt, std::nullopt,
                                           BoardType::unknown, true, true, false, "esp32c3-held",
                                           "Lumora Light esp32c3-held", "3.0"}));

    nlohmann::ordered_json json = (*listed)[2];
    EXPECT_EQ(json.dump(),
              R"({"path":"/dev/ttyUSB7","manufacturer":null,"vendorId":null,"productId":null,"boardType":"unknown",)"
              R"("compatible":true,"installed":true,"allowed":false,"hardwareId":"esp32c3-held",)"
              R"("displayName":"Lumora Light esp32c3-held","firmwareVersion":"3.0"})");
}

TEST(ListUsbDevices, BridgePortAnsweringTooIsListedOnce) {
    FakeBus bus;
    bus.ports = {usb("/dev/ttyACM0", 0x303a, 0x1001)};
    bus.devices = {{"/dev/ttyACM0", {"esp32-a", "2", BoardType::esp32}}};
    SerialStatus serial{true, "/dev/ttyACM0", "esp32-a", BoardType::esp32, "2", std::nullopt};
    auto listed = list_usb_devices_for_status(status_with({}, serial), bus.lister(), bus.prober());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);

    serial.connected = false;
    bus.devices.clear();
    listed = list_usb_devices_for_status(status_with({}, serial), bus.lister(), bus.prober());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace glimmerly
