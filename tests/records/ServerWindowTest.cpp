// The "Archivio collaudi" window with the plant's server set (TARVO_DB): every
// station's series, the station filter, a series under way on another bench
// growing as the window lists again, and the bench's own file, with a note,
// while the server is down. Real widgets, offscreen; a real server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTemporaryDir>
#include <QUuid>

#include "ArchiveConnection.h"
#include "ArchiveWindow.h"
#include "PostgresServer.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "TempSettingsStore.h"

namespace {

const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

AcquisitionRecord Line(int n) {
    const std::string text = "14/12/2026\t09:00:0" + std::to_string(n % 10) + "\t" +
                             std::to_string(n) + "\t001413,0\t000050,0\t000025,0\r\n";
    AcquisitionRecord a;
    a.line = QByteArray::fromStdString(text);
    std::string reason;
    ParseDataLine(text, a.fields, reason);
    return a;
}

SeriesStart Start(const QString& station, const QString& startedAt) {
    SeriesStart s;
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.station = station;
    s.operatorName = QStringLiteral("tecnico");
    s.startedAt = startedAt;
    s.state = SeriesState::kRunning;
    s.dataFile = QStringLiteral("serie.txt");
    std::string reason;
    ParseHeaderLine(kHeader, s.identity, reason);
    s.header = QByteArray::fromStdString(kHeader);
    return s;
}

}  // namespace

using ServerWindow = PostgresCase;

TEST_F(ServerWindow, EveryStationFilterAndASeriesUnderWay) {
    QTemporaryDir dir;
    TempSettingsStore settingsStore;
    ASSERT_TRUE(settingsStore.Ok());
    std::string failure;
    qputenv("TARVO_DB", conninfo.toUtf8());

    // Two benches' series on the server: one ended, one under way.
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error));
    Archive server(address);
    ASSERT_TRUE(server.Open(error)) << error.toStdString();
    const SeriesStart ended =
        Start(QStringLiteral("banco1"), QStringLiteral("2026-12-14 08:00:00"));
    const SeriesStart running =
        Start(QStringLiteral("banco2"), QStringLiteral("2026-12-14 09:00:00"));
    ASSERT_TRUE(server.BeginSeries(ended, error));
    ASSERT_TRUE(server.BeginSeries(running, error));
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(server.AddAcquisition(ended.id, ended.station, Line(n), error));
    SeriesEnd end;
    end.endedAt = QStringLiteral("2026-12-14 08:10:00");
    end.state = SeriesState::kCompleted;
    ASSERT_TRUE(server.EndSeries(ended.id, ended.station, end, error));
    ASSERT_TRUE(server.AddAcquisition(running.id, running.station, Line(1), error));

    ScriptedPrompter prompter;
    ArchiveWindow window(prompter, nullptr, dir.filePath(QStringLiteral("locale.sqlite")));
    window.show();
    ASSERT_TRUE(WaitProcessingEvents([&] { return !window.Busy() && window.RowCount() == 2; },
                                     kProcessWait));
    EXPECT_EQ(window.Row(0)->station, QStringLiteral("banco2"));
    EXPECT_EQ(window.Row(1)->station, QStringLiteral("banco1"));
    EXPECT_GE(window.StationFilter()->findText(QStringLiteral("banco1")), 0);
    EXPECT_GE(window.StationFilter()->findText(QStringLiteral("banco2")), 0);

    // The series under way grows on the server; the window lists again by itself.
    for (int n = 2; n <= 4; ++n)
        ASSERT_TRUE(server.AddAcquisition(running.id, running.station, Line(n), error));
    ASSERT_TRUE(WaitProcessingEvents(
        [&] { return !window.Busy() && window.RowCount() == 2 && window.Row(0)->taken == 4; },
        kProcessWait));

    window.StationFilter()->setCurrentText(QStringLiteral("banco1"));
    window.Search();
    ASSERT_TRUE(WaitProcessingEvents([&] { return !window.Busy(); }, kProcessWait));
    ASSERT_EQ(window.RowCount(), 1);
    EXPECT_EQ(window.Row(0)->id, ended.id);

    // The server down: the bench's own (empty) file, and a note saying so.
    ASSERT_TRUE(TestServer().Stop(failure)) << failure;
    window.StationFilter()->setCurrentText(QString());
    window.Search();
    ASSERT_TRUE(WaitProcessingEvents([&] { return !window.Busy(); }, kProcessWait));
    EXPECT_EQ(window.RowCount(), 0);
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("non raggiungibile")))
        << window.StatusText().toStdString();
    EXPECT_TRUE(window.StatusText().contains(QStringLiteral("archivio locale")));
    EXPECT_TRUE(prompter.boxes.empty());
    qunsetenv("TARVO_DB");
}
