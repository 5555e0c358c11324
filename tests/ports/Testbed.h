// USB serial adapters presented to udev, Qt SerialPort and the program's own
// opens by umockdev: each mocked tty is backed by a pseudo-terminal whose
// master side the test drives as the meter. The test program runs with the
// umockdev preload library (main.cpp starts it again under it).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// One kind of adapter, as udev describes it.
struct AdapterKind {
    const char* driver;        // "ftdi_sio", "ch341", "cdc_acm"
    const char* vendorId;      // "0403"
    const char* productId;     // "6001"
    const char* vendor;        // ID_VENDOR: "FTDI"
    const char* model;         // ID_MODEL: "FT232R_USB_UART"
    const char* serialNumber;  // ID_SERIAL_SHORT; "" for none
};

const AdapterKind kFtdi{"ftdi_sio", "0403", "6001", "FTDI", "FT232R_USB_UART", "A10K3XYZ"};
const AdapterKind kFtdiOther{"ftdi_sio", "0403", "6001", "FTDI", "FT232R_USB_UART", "B20M4QRS"};
const AdapterKind kNoSerial{"ch341", "1a86", "7523", "1a86", "USB_Serial", ""};
const AdapterKind kArduino{"cdc_acm",     "2341",    "0043", "Arduino__www.arduino.cc_",
                           "Arduino_Uno", "85739313"};

class Testbed {
public:
    Testbed() : m_bed(umockdev_testbed_new()) {
        gchar* root = umockdev_testbed_get_root_dir(m_bed);
        m_root = root;
        g_free(root);
    }
    ~Testbed() {
        StopMeters();
        g_object_unref(m_bed);
    }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Plugs an adapter in as /dev/<name> (ttyUSB0, ttyACM0) on USB port
    // `usbPort` ("1-2"), with its by-id and by-path links as udev makes them.
    // Returns the tty's sysfs path, for Unplug.
    std::string Plug(const AdapterKind& kind, const std::string& name, const std::string& usbPort) {
        const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/" + usbPort;
        const std::string interface = usb + "/" + usbPort + ":1.0";
        const bool acm = std::string(kind.driver) == "cdc_acm";
        const std::string parent = acm ? interface : interface + "/" + name;
        const std::string tty = parent + "/tty/" + name;
        const std::string serial = kind.serialNumber;
        std::string text = "P: " + tty + "\nN: " + name + "\nE: DEVNAME=/dev/" + name +
                           "\nE: SUBSYSTEM=tty\nE: ID_VENDOR=" + kind.vendor +
                           "\nE: ID_MODEL=" + kind.model + "\nE: ID_VENDOR_ID=" + kind.vendorId +
                           "\nE: ID_MODEL_ID=" + kind.productId + "\n";
        if (!serial.empty()) text += "E: ID_SERIAL_SHORT=" + serial + "\n";
        text += "A: dev=188:0\n";
        std::vector<std::string> devices{text};
        if (!acm)
            devices.push_back(
                "P: " + parent + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=" + kind.driver +
                "\nL: driver=../../../../../../bus/usb-serial/drivers/" + kind.driver + "\n");
        devices.push_back("P: " + interface +
                          "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=" +
                          (acm ? std::string(kind.driver) : std::string("usb")) + "\n");
        // Parents first; one that is there from an earlier plugging stays.
        for (auto device = devices.rbegin(); device != devices.rend(); ++device) {
            const std::string path = device->substr(3, device->find('\n') - 3);
            struct stat st {};
            if (stat((m_root + "/sys" + path).c_str(), &st) == 0) continue;
            GError* error = nullptr;
            if (!umockdev_testbed_add_from_string(m_bed, device->c_str(), &error)) {
                std::fprintf(stderr, "umockdev: %s\n", error->message);
                g_error_free(error);
                return std::string();
            }
        }
        // The links udev makes: by-id from vendor, model and serial number,
        // by-path from the USB port.
        std::string id = std::string("usb-") + kind.vendor + "_" + kind.model;
        if (!serial.empty()) id += "_" + serial;
        id += acm ? "-if00" : "-if00-port0";
        Link("serial/by-id/" + id, name);
        Link("serial/by-path/pci-0000:00:14.0-usb-0:" + usbPort.substr(2) + ":1.0" +
                 (acm ? "" : "-port0"),
             name);
        return "/sys" + tty;
    }

    // Pulls the adapter out: udev forgets it, its links go, and its line hangs
    // up under whoever holds it open.
    void Unplug(const std::string& sysPath, const std::string& name) {
        const int master = Master(name);
        char pty[256] = {};
        readlink((m_root + "/dev/" + name).c_str(), pty, sizeof pty - 1);
        umockdev_testbed_remove_device(m_bed, sysPath.c_str());
        // umockdev leaves the node's number and its pseudo-terminal's entry
        // behind, which would stop the name and the terminal from being used
        // again.
        unlink((m_root + "/dev/.node/" + name).c_str());
        std::string ptyEntry = pty;
        for (char& c : ptyEntry)
            if (c == '/') c = '_';
        if (!ptyEntry.empty()) unlink((m_root + "/dev/.ptymap/" + ptyEntry).c_str());
        for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
            const std::string dir = m_root + folder;
            for (const std::string& link : Links(dir, name)) unlink((dir + "/" + link).c_str());
        }
        // Closing the master side hangs the line up. umockdev keeps the
        // descriptor number and closes it at the end, so /dev/null takes
        // its place.
        if (master >= 0) {
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(null, master);
            close(null);
        }
    }

    // The master side of /dev/<name>: what the meter writes and reads.
    int Master(const std::string& name) const {
        return umockdev_testbed_get_dev_fd(m_bed, ("/dev/" + name).c_str());
    }

    // A meter on /dev/<name> that answers every 12-byte request with the
    // request's code and the value 0001234, until it is unplugged.
    void AnswerAsMeter(const std::string& name) {
        const int master = Master(name);
        m_meters.emplace_back([this, master] {
            std::string request;
            while (!m_stop) {
                pollfd ready{master, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                // The master side hangs up while no one has the line open.
                if ((ready.revents & POLLIN) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                char byte;
                const ssize_t got = read(master, &byte, 1);
                if (got == 0) break;  // unplugged: /dev/null stands in its place
                if (got < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                request += byte;
                if (request.size() < 12) continue;
                const std::string reply = "$D" + request.substr(2, 2) + "0001234!";
                if (write(master, reply.data(), reply.size()) < 0) break;
                request.clear();
            }
        });
    }

    void StopMeters() {
        m_stop = true;
        for (std::thread& meter : m_meters) meter.join();
        m_meters.clear();
        m_stop = false;
    }

private:
    void Link(const std::string& relative, const std::string& name) {
        const std::string path = m_root + "/dev/" + relative;
        const std::string dir = path.substr(0, path.rfind('/'));
        for (std::string::size_type at = 0; (at = dir.find('/', at + 1)) != std::string::npos;)
            mkdir(dir.substr(0, at).c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        unlink(path.c_str());
        if (symlink(("../../" + name).c_str(), path.c_str()) != 0) std::perror(path.c_str());
    }

    static std::vector<std::string> Links(const std::string& dir, const std::string& name) {
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.c_str())) {
            while (const dirent* entry = readdir(d)) {
                char target[512];
                const std::string path = dir + "/" + entry->d_name;
                const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
                if (length <= 0) continue;
                target[length] = 0;
                if (std::string(target) == "../../" + name) found.push_back(entry->d_name);
            }
            closedir(d);
        }
        return found;
    }

    UMockdevTestbed* m_bed;
    std::string m_root;
    std::vector<std::thread> m_meters;
    std::atomic<bool> m_stop{false};
};
