// Whether this user may open a serial device, and why not, in Italian: what
// tarvo_cli ports and the port table window tell the operator.
#pragma once

#include <string>

// The system's reason for `error` (an errno value) on `path`, in Italian: "in
// uso", "permesso negato (aggiungere l'utente al gruppo dialout)", ...
std::string SystemReason(int error, const std::string& path);

// Tries the exclusive opening the link makes and gives the device up again:
// "ok", "in uso", or the system's reason.
std::string ProbeDevice(const std::string& path);

// Whether this user may read and write `path`, without opening it (opening a
// port moves its modem lines): "ok" or the system's reason.
std::string AccessReason(const std::string& path);
