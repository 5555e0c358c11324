// The program's images, compiled into the binary as Qt resources.
#pragma once

class QIcon;

constexpr int IDB_PICTURE = 174;  // the picture the main view paints

// Resource paths, for QImage / QPixmap / QIcon.
constexpr const char kPicturePath[] = ":/tarvo/picture174.png";  // 967 x 509, 24-bit
constexpr const char kIconPath48[] = ":/tarvo/icon128_48.png";
constexpr const char kIconPath32[] = ":/tarvo/icon128_32.png";
constexpr const char kIconPath16[] = ":/tarvo/icon128_16.png";

// Icon 128 with its three sizes (main window and About box).
QIcon ProgramIcon();
