// The two fonts the panels borrow, made once at start-up and kept for the
// life of the process.
#pragma once

#include <QFont>

// "Times New Roman", 18 px cell height, weight 900: panel buttons, labels, fields.
extern QFont* PanelFont;
// "Courier", 15 px cell height, weight 900: the serial panel's labels, lists, fields.
extern QFont* ConsoleFont;

// Makes both fonts if they are not made yet; needs the QApplication. A named
// face that is not installed is replaced by its metric twin ("Liberation
// Serif", "Liberation Mono"). A cell height becomes Qt's pixel size through
// the face's own ascent and descent. The fonts are deleted when the
// application object goes away.
void CreateSharedFonts();
