// The pseudo-terminal both simulated instruments serve on.
#pragma once

#include <string>

// Makes a pseudo-terminal: `master` non-blocking for the serving thread, and
// `slave` opened here too, raw, at `baud` (115200 when 0; a rate termios
// lacks leaves the pseudo-terminal's own), so that the line settings survive while the program has
// it closed and the master never sees a hang-up. Both close-on-exec. False with `error` naming the
// failed call and errno's text; whatever was opened is closed.
bool OpenPtyPair(unsigned baud, int& master, int& slave, std::string& path, std::string& error);
