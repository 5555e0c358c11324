// The certificate's layout read back from the PDF: for short and very long
// names, paths and headings no word lies outside the page and no two words
// overlap (the word boxes of `pdftotext -bbox`), every page says "Pagina N di
// M", the hash and the path are whole, units and the drift's rule are there;
// and the series' plot leaves a gap for failed acquisitions and for a pause,
// read from its pixels.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "Certificate.h"
#include "PdfWords.h"
#include "PlotPainter.h"
#include "PlotPixels.h"
#include "Quantities.h"
#include "Waits.h"

namespace {

// One acquisition's data line at `seconds` after 09:00:00 of 05/06/2020.
std::string Line(int n, int seconds, const char* sigma, const char* h, const char* t) {
    char text[128];
    std::snprintf(text, sizeof text, "%02d/06/2020\t%02d:%02d:%02d\t%d\t%s\t%s\t%s\r\n",
                  5 + seconds / 86400, 9 + seconds % 86400 / 3600, seconds % 3600 / 60,
                  seconds % 60, n, sigma, h, t);
    return text;
}

// A series of `count` acquisitions `step` s apart, conductivity rising and
// falling, the acquisitions in `failed` failed, and a pause of `pause` s
// after the acquisition `pauseAfter`.
StoredSeries MakeSeries(int count, int step, std::vector<int> failed, int pauseAfter, int pause) {
    StoredSeries series;
    series.start.id = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    series.start.state = SeriesState::kCompleted;
    series.start.startedAt = QStringLiteral("2020-06-05 09:00:00");
    series.start.identity = {"0001234", "0005678", "0000042", "0,085"};
    series.start.planned = count;
    series.start.intervalSeconds = step;
    SeriesStatistics statistics;
    int seconds = 0;
    for (int i = 1; i <= count; ++i) {
        std::string line;
        if (std::find(failed.begin(), failed.end(), i) != failed.end()) {
            line = Line(i, seconds, "kkkkkk,k", "kkkkkk,k", "kkkkkk,k");
        } else {
            char sigma[16], t[16];
            std::snprintf(sigma, sizeof sigma, "00%04d,0", 1402 + (i % 7) * 5);
            std::snprintf(t, sizeof t, "0000%02d,%d", 24 + i % 2, i % 10);
            line = Line(i, seconds, sigma, "000060,5", t);
        }
        AcquisitionRecord record;
        std::string reason;
        EXPECT_TRUE(ParseDataLine(line, record.fields, reason)) << reason;
        record.line = QByteArray::fromStdString(line);
        statistics.Add(record.fields);
        series.acquisitions.push_back(record);
        seconds += step + (i == pauseAfter ? pause : 0);
    }
    series.taken = count;
    series.failed = static_cast<int64_t>(failed.size());
    for (int q = 0; q < kQuantityCount; ++q)
        series.statistics[q] = statistics.Of(static_cast<Quantity>(q));
    series.hasStatistics = true;
    series.endedAt = QStringLiteral("2020-06-05 10:00:00");
    series.dataSha256 =
        QStringLiteral("9f2c4e1a7b3d5f60812a4c6e8f0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c9032c73");
    series.dataSha256.truncate(64);
    series.verdict = QStringLiteral("CONFORME");
    series.verdictText = QStringLiteral("CONFORME");
    return series;
}

class CertificateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(CertificateTest, NothingOutsideThePageOrOverlappingAtAnyLengthOfName) {
    QImage logo(400, 120, QImage::Format_RGB32);
    logo.fill(QColor(20, 90, 160));
    const QString logoPath = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(logo.save(logoPath));
    const QString longWord = QStringLiteral("Collaudo").repeated(12);
    const QString longPath = QStringLiteral("/home/operatore/") +
                             QStringLiteral("cartella_dei_collaudi_").repeated(9) +
                             QStringLiteral("serie_0000042.txt");
    struct Case {
        const char* name;
        QString matricola, station, operatorName, dataFile;
        CertificateHeading heading;
        int hours;  // the series' span: drift is given from one hour up
    };
    const Case cases[] = {
        {"short names, no heading",
         QStringLiteral("42"),
         QStringLiteral("Banco 1"),
         QStringLiteral("Rossi"),
         QStringLiteral("serie.txt"),
         {},
         0},
        {"long names and heading",
         QStringLiteral("MATRICOLA").repeated(8),
         QStringLiteral("Postazione di collaudo numero ").repeated(6) + longWord,
         QStringLiteral("Maria Giovanna ").repeated(5) + longWord,
         longPath,
         {QStringLiteral("Strumenti di Misura Elettrochimica Società per Azioni ").repeated(3),
          logoPath, QStringLiteral("San Giovanni in Persiceto")},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Acquisitions 6 and 7 failed; over two hours for the long case.
        StoredSeries series = MakeSeries(40, c.hours > 0 ? 200 : 10, {6, 7}, 0, 0);
        series.start.identity.serialNumber = c.matricola.toStdString();
        series.start.station = c.station;
        series.start.operatorName = c.operatorName;
        series.start.dataFile = c.dataFile;
        const QString pdf = dir.filePath(QStringLiteral("certificato.pdf"));
        QString error;
        ASSERT_TRUE(WriteCertificate(series, c.heading, pdf, error)) << error.toStdString();

        const PdfWords read = ReadPdfWords(pdf);
        ExpectLaidOutCleanly(read);
        const QString joined = read.Joined();
        const QString text = read.Text();
        // Whole, however they were wrapped.
        for (const QString& whole : {series.dataSha256, c.dataFile, c.matricola, c.heading.company,
                                     QString(c.operatorName).remove(QLatin1Char(' '))})
            EXPECT_TRUE(joined.contains(QString(whole).remove(QLatin1Char(' '))))
                << whole.toStdString();
        // Units from the quantity table, the signatures, the place and date.
        for (const QString& expected :
             {QStringLiteral("s_25_med (µS/cm)"), QStringLiteral("H (ohm)"),
              QStringLiteral("T (°C)"), QStringLiteral("Il responsabile della qualità"),
              QStringLiteral("Firma"), QStringLiteral("L'operatore:")})
            EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
        if (!c.heading.place.isEmpty()) {
            EXPECT_TRUE(text.contains(QStringLiteral("Luogo e data: ") + c.heading.place));
        }
        // Drift only over an hour of valid readings, with its unit per hour;
        // otherwise the rule is given.
        const bool rule = text.contains(QStringLiteral("almeno 1 h:"));
        EXPECT_EQ(rule, c.hours == 0) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("µS/cm/h")), c.hours > 0);
    }
}

// The certificate's and the archive window's plot: a gap in the line at the
// failed acquisitions and at the pause, red ticks where acquisitions failed.
TEST_F(CertificateTest, PlotLeavesGapsAtFailuresAndPausesAndMarksTheFailures) {
    // 60 acquisitions 10 s apart, 21 and 22 failed, a pause of 20 min after 40.
    const StoredSeries series = MakeSeries(60, 10, {21, 22}, 40, 1200);
    QImage image(1000, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawSeriesPlot(painter, QRectF(0, 0, 1000, 600), series);
    }
    const QColor sigma = plot::QuantityColour(*measure::FindQuantity(measure::kSigma25MeanCode));
    // The conductivity's frame: the upper half under its heading (whose
    // name is written in the curve's colour); the values stay clear of the
    // frame's top (1432 under a top tick of 1440).
    const QRect upper(0, image.height() / 12, image.width(), image.height() * 5 / 12);
    const std::vector<std::pair<int, int>> gaps = Gaps(image, upper, sigma);
    ASSERT_EQ(gaps.size(), 2u);
    // Real time: the line's 58 good acquisitions span 590 s of measuring and
    // 1200 s of pause. The failures' gap is 30 s wide, the pause's 1210 s.
    const int failureWidth = gaps[0].second - gaps[0].first + 1;
    const int pauseWidth = gaps[1].second - gaps[1].first + 1;
    EXPECT_GT(failureWidth, 3);
    EXPECT_GT(pauseWidth, failureWidth * 20);
    EXPECT_LT(pauseWidth, failureWidth * 60);
    // The failures are marked in red within their gap, in both panels.
    const QRect failureColumns(gaps[0].first, 0, failureWidth, image.height());
    const std::vector<bool> red = ColumnsWith(image, failureColumns, plot::FailureColour());
    EXPECT_NE(std::find(red.begin(), red.end(), true), red.end());
    const std::vector<bool> redInPause =
        ColumnsWith(image, QRect(gaps[1].first + 2, 0, pauseWidth - 4, image.height() / 2),
                    plot::FailureColour());
    EXPECT_EQ(std::find(redInPause.begin(), redInPause.end(), true), redInPause.end());
}
