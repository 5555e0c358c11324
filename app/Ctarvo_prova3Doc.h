// The document behind the main window. It holds no data: opening a file only
// checks that it can be read, and saving writes an empty file.
#pragma once

#include <QString>
#include <cerrno>

#include "RegularFile.h"

class QIODevice;

class Ctarvo_prova3Doc {
public:
    // The error number given for a path that is neither a regular file nor a
    // folder (a named pipe, a device, a socket): such a path is not opened.
    static constexpr int kNotAFileError = kNotARegularFileError;

    // Makes the empty document afresh, without a file.
    bool OnNewDocument();
    // Takes `path` as the document's file, reading nothing from it. Returns
    // 0, or the system error number when the file cannot be read; the
    // document is then unchanged.
    int OnOpenDocument(const QString& path);
    // Writes the document to `path`, creating or emptying the file. Returns
    // 0, or the system error number; the document's file is then unchanged.
    int OnSaveDocument(const QString& path);

    // The document's file; empty for a new document.
    const QString& PathName() const { return m_pathName; }
    // True when the document's file was last written by this program, so
    // saving over it loses nothing.
    bool WrittenHere() const { return m_writtenHere; }

private:
    // The document's contents in both directions: there are none.
    void Serialize(QIODevice& file, bool storing);

    QString m_pathName;
    bool m_writtenHere = false;
};
