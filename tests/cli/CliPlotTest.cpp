// tarvo_cli plot: the picture of a data file, drawn without a display.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CliProcess.h"
#include "Files.h"
#include "PausedSeriesFile.h"
#include "PlotPixels.h"

namespace {

const char kHeader[] =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

// Sixty acquisitions a second apart, the conductivity rising from 1000 to
// 1590 µS/cm, a failed read at line 31 and the last line cut short.
std::string RisingSeries() {
    std::string text = kHeader;
    for (int i = 0; i < 60; ++i) {
        char line[96];
        if (i == 30)
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:%02d:%02d\t%d\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n",
                          3 + i / 60, i % 60, i + 1);
        else
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:%02d:%02d\t%d\t00%04d,0\t000045,6\t000025,0\r\n",
                          3 + i / 60, i % 60, i + 1, 1000 + 10 * i);
        text += line;
    }
    return text + "05/06/2020\t09:04:00\t61\t0016";
}

// The conductivity's colour, or that colour blended with white.
const QColor kCurve(0x1f, 0x4e, 0xd8);

bool IsCurve(QRgb pixel) {
    return LooksLike(pixel, kCurve);
}

// Where the curve may be: under the title and the conductivity's heading
// (written in the curve's colour), above the time axis.
QRect CurveRows(const QImage& image) {
    return QRect(0, image.height() / 6, image.width(), image.height() * 4 / 5 - image.height() / 6);
}

// Mean row of the curve's pixels in columns [x0, x1).
double MeanRow(const QImage& image, int x0, int x1, int& count) {
    double sum = 0;
    count = 0;
    const QRect rows = CurveRows(image);
    for (int x = x0; x < x1; ++x)
        for (int y = rows.top(); y <= rows.bottom(); ++y)
            if (IsCurve(image.pixel(x, y))) {
                sum += y;
                ++count;
            }
    return count > 0 ? sum / count : -1;
}

class CliPlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Drawn without a display, whatever the environment says.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        // Qt complains on stderr when this is missing; the terminal must not see it.
        unsetenv("XDG_RUNTIME_DIR");
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(CliPlotTest, WritesAPngOfTheAskedSizeWithTheCurveInIt) {
    WriteFileBytes(Path("collaudo.txt"), RisingSeries());
    CliProcess plot({"plot", Path("collaudo.txt"), "-o", Path("grafico.png"), "--width", "640",
                     "--height", "360"});
    const CliResult result = plot.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("riga 62: ultima riga troncata"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("QStandardPaths"), std::string::npos) << result.err;

    const QImage image(QString::fromStdString(Path("grafico.png")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 360));
    // The curve rises from left to right (rows grow downwards) in the
    // conductivity's panel, half the picture's height, and the failed read in
    // the middle leaves columns without it.
    int left = 0, right = 0;
    const double leftRow = MeanRow(image, 640 * 2 / 10, 640 * 3 / 10, left);
    const double rightRow = MeanRow(image, 640 * 6 / 10, 640 * 7 / 10, right);
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
    EXPECT_GT(leftRow, rightRow + 30);
    EXPECT_EQ(Gaps(image, CurveRows(image), kCurve).size(), 1u);
}

// Failed acquisitions and a pause of half an hour between two runs of a
// file: the line is broken at both, in real time (the pause takes most of
// the width), and the failures are marked in red.
TEST_F(CliPlotTest, FailedAcquisitionsAndPausesAreGapsInRealTime) {
    const std::string text = PausedSeriesFileText();
    WriteFileBytes(Path("pausa.txt"), text);
    CliProcess plot({"plot", Path("pausa.txt"), "-o", Path("pausa.png")});
    const CliResult result = plot.Finish();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const QImage image(QString::fromStdString(Path("pausa.png")));
    ASSERT_FALSE(image.isNull());
    const std::vector<std::pair<int, int>> gaps = Gaps(image, CurveRows(image), kCurve);
    ASSERT_EQ(gaps.size(), 2u);
    // 30 s of failures, 1810 s of pause, 570 s of line in all.
    const int failureWidth = gaps[0].second - gaps[0].first + 1;
    const int pauseWidth = gaps[1].second - gaps[1].first + 1;
    EXPECT_GT(failureWidth, 3);
    EXPECT_GT(pauseWidth, failureWidth * 30);
    EXPECT_LT(pauseWidth, failureWidth * 90);
    const std::vector<bool> red = ColumnsWith(
        image, QRect(gaps[0].first, 0, failureWidth, image.height()), QColor(0xe0, 0, 0));
    EXPECT_NE(std::find(red.begin(), red.end(), true), red.end());
}

TEST_F(CliPlotTest, WritesSvgByTheExtension) {
    WriteFileBytes(Path("collaudo.txt"), RisingSeries());
    CliProcess plot({"plot", Path("collaudo.txt"), "-o", Path("grafico.svg")});
    const CliResult result = plot.Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::string svg = FileBytes(Path("grafico.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 1000 600\""), std::string::npos);  // the default size
    EXPECT_NE(svg.find("polyline"), std::string::npos);
}

TEST_F(CliPlotTest, FilesItCannotPlotAndBadCommandLines) {
    WriteFileBytes(Path("altro.csv"), "time,value\n2020-06-05 09:03:07,12.5\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{"plot", Path("altro.csv"), "-o", Path("a.png")}, 1, "riga 1: non è l'intestazione"},
        {{"plot", Path("manca.txt"), "-o", Path("b.png")}, 1, "manca.txt"},
        {{"plot", Path("altro.csv"), "-o", Path("c.bmp")}, 2, ".png o .svg"},
        {{"plot", Path("altro.csv")}, 2, "manca -o"},
        {{"plot", Path("altro.csv"), "-o", Path("d.png"), "--width", "0"}, 2, "--width"},
        {{"plot", Path("altro.csv"), "-o", Path("d.png"), "--width", "100", "--height", "50"},
         2,
         "sotto i 480 il grafico non si legge"},
        {{"plot", Path("altro.csv"), "-o", Path("d.png"), "--height", "299"}, 2, "da 300 a 20000"},
        {{"plot", Path("altro.csv"), "-o", Path("d.png"), "-n", "3"}, 2, "-n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        CliProcess plot(c.args);
        const CliResult result = plot.Finish();
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"altro.csv"});
}

TEST_F(CliPlotTest, LabelsAreItalianAndNameTheDay) {
    // An empty SW-PN in the header, and H moving by tenths within one ohm, so
    // that its axis needs decimals.
    std::string text =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=\tN-MAT=0000042\tk-cella=0,085\t\r\n";
    for (int i = 0; i < 40; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "05/06/2020\t09:03:%02d\t%d\t001413,0\t000060,%d\t000025,0\r\n", i, i + 1,
                      i % 10);
        text += line;
    }
    WriteFileBytes(Path("collaudo.txt"), text);
    CliProcess plot({"plot", Path("collaudo.txt"), "-o", Path("grafico.svg")});
    const CliResult result = plot.Finish();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string svg = FileBytes(Path("grafico.svg"));
    EXPECT_NE(svg.find(">Ora — 05/06/2020<"), std::string::npos);
    EXPECT_NE(svg.find("HW-PN=0001234   N-MAT=0000042"), std::string::npos);
    EXPECT_EQ(svg.find("SW-PN="), std::string::npos);
    const QRegularExpression comma(QStringLiteral(">\\d+,\\d+<"));
    const QRegularExpression point(QStringLiteral(">\\d+\\.\\d+<"));
    EXPECT_TRUE(comma.match(QString::fromStdString(svg)).hasMatch());
    EXPECT_FALSE(point.match(QString::fromStdString(svg)).hasMatch());
}
