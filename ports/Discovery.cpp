#include "Discovery.h"

#include <dirent.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <map>

#include "SerialLink.h"

namespace {

// The links of `folder` (/dev/serial/by-id/, ...) by the name of the device
// each points to: "ttyUSB0" -> "/dev/serial/by-id/usb-FTDI_...".
std::map<std::string, std::string> LinksByDevice(const std::string& folder) {
    std::map<std::string, std::string> links;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return links;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string link = folder + name;
        char target[4096];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = 0;
        std::string device = target;
        device = device.substr(device.rfind('/') + 1);
        // Two links to one device (udev makes one per interface name): the
        // first in name order, so that the choice does not depend on readdir.
        auto& kept = links[device];
        if (kept.empty() || link < kept) kept = link;
    }
    closedir(dir);
    return links;
}

std::string Text(const QString& text) {
    return text.toStdString();
}

}  // namespace

std::vector<SerialDevice> DiscoverSerialDevices() {
    const auto byId = LinksByDevice("/dev/serial/by-id/");
    const auto byPath = LinksByDevice("/dev/serial/by-path/");
    std::vector<SerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
        device.path = Text(info.systemLocation());
        device.name = Text(info.portName());
        if (device.path.empty() || device.name.empty()) continue;
        const auto id = byId.find(device.name);
        if (id != byId.end()) device.byIdPath = id->second;
        const auto path = byPath.find(device.name);
        if (path != byPath.end()) device.byPathPath = path->second;
        device.description = Text(info.description());
        device.manufacturer = Text(info.manufacturer());
        device.serialNumber = Text(info.serialNumber());
        if (info.hasVendorIdentifier()) device.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier()) device.productId = info.productIdentifier();
        devices.push_back(device);
    }
    // Qt tells an on-board port from an empty slot by opening it, which the
    // link's exclusive mode refuses to other users: the port the link holds
    // is there all the same.
    const std::string held = SerialLink.connected == 1 ? SerialLink.deviceName : std::string();
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&held](const SerialDevice& d) { return d.path == held; });
    if (held.rfind("/dev/ttyS", 0) == 0 && !listed) {
        SerialDevice device;
        device.path = held;
        device.name = held.substr(5);
        devices.push_back(device);
    }
    return devices;
}
