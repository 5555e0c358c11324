// The acceptance certificate: an A4 PDF in Italian with the meter's identity,
// start and end, N and S, station and operator, the criteria, the statistics
// table, the verdict, the series' plot, and the data file's name and SHA-256.
// Needs a QGuiApplication (fonts); no display.
#pragma once

#include <QString>
#include <vector>

#include "Archive.h"

class QPainter;
class QRectF;

// One "label: value" of the certificate, also what `records show` prints.
struct CertificateLine {
    QString label;
    QString value;
};
std::vector<CertificateLine> CertificateLines(const StoredSeries& series);
// The outcome and why, as the certificate and the panel give it:
// "INTERROTTA: serie fermata dopo 9 di 7200 acquisizioni".
QString OutcomeText(const StoredSeries& series);

// Writes the certificate of `series` to `path`. False with the reason.
bool WriteCertificate(const StoredSeries& series, const QString& path, QString& error);

// The series' s_25_med and T against time, drawn into `area`: the plot of the
// certificate and of the archive window.
void DrawSeriesPlot(QPainter& painter, const QRectF& area, const StoredSeries& series);
