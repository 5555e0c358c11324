// The acceptance certificate: an A4 PDF in Italian headed by the company's
// name and logo, with the meter's identity, start and end, N and S, station
// and operator, the criteria, the verdict, the data file's name and SHA-256,
// the statistics table with units, the series' plot, place and date, and the
// operator's and the quality manager's signature lines; "Pagina N di M" on
// every page. Laid out first, then painted (CertificateLayout.h), so nothing
// is cut or overlaps whatever the length of a name. Needs a QGuiApplication
// (fonts); no display.
#pragma once

#include <QString>
#include <vector>

#include "Archive.h"
#include "CertificateLayout.h"

class QPainter;
class QRectF;
class QSettings;

// One "label: value" of the certificate, also what `records show` prints.
struct CertificateLine {
    QString label;
    QString value;
};
std::vector<CertificateLine> CertificateLines(const StoredSeries& series);
// The outcome and why, as the certificate and the panel give it:
// "INTERROTTA: serie fermata dopo 9 di 7200 acquisizioni".
QString OutcomeText(const StoredSeries& series);

// What heads the certificate (CertificateLayout.h), from the settings (group
// "Certificato").
CertificateHeading LoadCertificateHeading(QSettings& settings);
void SaveCertificateHeading(QSettings& settings, const CertificateHeading& heading);

// Writes the certificate of `series` to `path`. False with the reason.
bool WriteCertificate(const StoredSeries& series, const CertificateHeading& heading,
                      const QString& path, QString& error);
// The same without a company heading.
bool WriteCertificate(const StoredSeries& series, const QString& path, QString& error);

// The series' s_25_med and T against time, drawn into `area` by the program's
// one plot drawer (PlotPainter.h): the plot of the certificate and of the
// archive window, broken at failed acquisitions and pauses.
void DrawSeriesPlot(QPainter& painter, const QRectF& area, const StoredSeries& series);
// The same from the points: times in ms since the epoch, values NaN where
// the acquisition failed.
void DrawSeriesPlot(QPainter& painter, const QRectF& area, const std::vector<double>& sigmaTimes,
                    const std::vector<double>& sigma, const std::vector<double>& temperatureTimes,
                    const std::vector<double>& temperature);
