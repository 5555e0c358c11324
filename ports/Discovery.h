// The serial devices present now: Qt SerialPort's list (which reads udev),
// with the stable links udev makes under /dev/serial.
#pragma once

#include <vector>

#include "PortTable.h"

std::vector<SerialDevice> DiscoverSerialDevices();
