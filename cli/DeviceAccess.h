// tarvo_cli and the serial device: connecting the link through the same
// connection procedure as the serial settings panel, telling why a device
// cannot be opened, and trying whether it could be opened now.
#pragma once

#include <string>

#include "CliArguments.h"
#include "PortAccess.h"
#include "SerialLink.h"

// Connects the link with ConnectPort to --device, or to the port --port COMn
// names (COM1 when neither is given), at the chosen rate. Failures go to
// stderr with the system's reason; the success messages only with -v.
// Returns true when the link is connected.
bool ConnectLink(const CliArguments& args);
