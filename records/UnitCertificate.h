// The certificate of one unit tested by a procedure: an A4 PDF in Italian,
// headed as the series' certificate (company, logo), with the unit's identity
// (matricola, model, station, operator, port or device, start and end, the
// program's version, the record's id), the procedure (name, version, the
// file's SHA-256 in full), the unit's outcome large with "marginale" and the
// first pass, the decision rule in words, the standards and instruments
// used, every step with every attempt and its measurements as a table
// (name, value, unit, limits, outcome), the notes, for a serie step the
// series' plot from its data file, place and date, blank signature lines and
// "Pagina N di M". A unit whose run never ended is "INCOMPLETA" and claims no
// outcome. Laid out as the series' certificate is (CertificateLayout.h).
// Needs a QGuiApplication (fonts); no display.
#pragma once

#include <QString>
#include <functional>

#include "CertificateLayout.h"
#include "Runner.h"

// The decision rule the certificate states.
QString UnitDecisionRule();

// Writes the certificate of `unit` to `path`. False with the reason.
bool WriteUnitCertificate(const procedure::UnitRecord& unit, const CertificateHeading& heading,
                          const QString& path, QString& error);

class QObject;
class QThread;

// Writes the certificate on a thread of its own, so that a window's thread
// never waits on the disk; `done` is called on `owner`'s thread with the
// reason it could not be written (empty when it was). The thread, a child of
// `owner`, is returned so that the owner can wait for it before it goes; it
// deletes itself once `done` ran.
QThread* StartUnitCertificate(const procedure::UnitRecord& unit, const CertificateHeading& heading,
                              const QString& path, QObject* owner,
                              std::function<void(const QString& error)> done);
