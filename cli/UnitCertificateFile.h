// A unit's certificate written from tarvo_cli (procedura --pdf, records unita
// export --pdf), headed as the desktop program heads it.
#pragma once

#include <string>

#include "Runner.h"

// Writes the certificate of `unit` to `path`; false after saying why on
// stderr.
bool WriteUnitCertificateFile(const std::string& path, const procedure::UnitRecord& unit);
