/*
 * Joins the icon's three sizes so that Qt can pick one.
 */
#include "Images.h"

#include <QIcon>

QIcon ProgramIcon() {
    QIcon icon;
    for (const char* path : {kIconPath48, kIconPath32, kIconPath16}) {
        icon.addFile(QString::fromLatin1(path));
    }
    return icon;
}
