// Writing an exported file (a data file, a certificate) where the operator
// asked: only ever a regular file.
#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` as the file at `path`, a new file or one that replaces a
// regular file, through a temporary file in the same folder renamed into
// place: the path never holds half a file. A path that is anything else (a
// named pipe, a device, a folder, a socket) is refused and left untouched.
// False with an Italian reason.
bool WriteExportFile(const QString& path, const QByteArray& bytes, QString& error);
