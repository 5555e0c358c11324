// "Andamento": the non-modal window that plots the session's samples live, or
// a past acceptance data file. The chart and the list of quantities on the
// left; zoom with the wheel or by dragging a rectangle with the right button,
// pan by dragging with the left button, double-click to fit; the reading of
// the points under the mouse below the chart. Pause, clear, fit, open a data
// file, exports of the view (PNG, SVG) and of the samples (CSV).
#pragma once

#include <QChartView>
#include <QFutureWatcher>
#include <QWidget>
#include <memory>
#include <set>

#include "PlotFile.h"
#include "PlotRender.h"
#include "TrendChart.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRubberBand;

namespace trend {

class LiveFeed;

// The chart's view: mouse zoom, pan, reading cursor.
class TrendView : public QChartView {
    Q_OBJECT
public:
    explicit TrendView(TrendChart* chart, QWidget* parent = nullptr);
    TrendChart* Chart() const { return m_chart; }
    void SetChart(TrendChart* chart);

signals:
    void ReadingChanged(const QString& text);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TrendChart* m_chart;
    QPoint m_dragStart;
    QPoint m_lastPos;
    Qt::MouseButton m_dragging = Qt::NoButton;
    QRubberBand* m_band = nullptr;
};

class TrendWindow : public QWidget {
    Q_OBJECT
public:
    // Object names of the controls, for tests and for the style.
    static constexpr const char* kPauseButton = "pausa";
    static constexpr const char* kClearButton = "cancella";
    static constexpr const char* kFitButton = "adatta";
    static constexpr const char* kOpenButton = "apri";
    static constexpr const char* kLiveButton = "sessione";
    static constexpr const char* kImageButton = "esportaImmagine";
    static constexpr const char* kCsvButton = "esportaCsv";

    explicit TrendWindow(LiveFeed& feed, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Shows the window in front. While a panel runs modally, the window is
    // made the panel's companion so that it takes the mouse and keys.
    void ShowInFront();

    // The quantities plotted live; at most two units at a time. Returns false,
    // with the reason in the status line, when `code` would add a third.
    bool ShowQuantity(int code, bool shown);
    std::set<int> ShownQuantities() const { return m_liveCodes; }

    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // True while samples that came wait for their redraw (kRefreshMs at most).
    bool RefreshPending() const { return m_refreshPending; }
    void ClearSession();

    // Reads a data file in the background and plots it; FileLoaded is
    // emitted when done. The problems found are shown below the chart.
    void OpenDataFile(const QString& path);
    // Back to the live session.
    void ShowLive();
    bool ShowingFile() const { return m_filePlot != nullptr; }

    // Exports: the view as PNG or SVG (by the extension), the samples shown
    // (live session or file) as CSV. The file is written in the background;
    // ExportFinished tells the outcome.
    void ExportImage(const QString& path);
    void ExportCsv(const QString& path);

    TrendChart& Chart() const;
    TrendView& View() const { return *m_view; }
    QString StatusText() const;
    QString ProblemsText() const;
    QString ReadingText() const;

signals:
    void FileLoaded(bool ok);
    void ExportFinished(bool ok, const QString& message);

private:
    void BuildQuantityList();
    void ApplyLiveTraces();
    void OnArrived();
    void RefreshLive();
    void ShowStatus(const QString& text);
    void OnFileRead();
    void ChooseAndOpen();
    void ChooseAndExportImage();
    void ChooseAndExportCsv();
    void WriteInBackground(const QString& path, QByteArray bytes);

    LiveFeed& m_feed;
    std::unique_ptr<TrendChart> m_liveChart;
    std::unique_ptr<FilePlot> m_filePlot;
    QString m_filePath;
    TrendView* m_view;
    QListWidget* m_quantities;
    QPushButton* m_pause;
    QLabel* m_reading;
    QLabel* m_status;
    QLabel* m_problems;
    std::set<int> m_liveCodes;
    bool m_paused = false;
    bool m_refreshPending = false;
    QFutureWatcher<DataFileContents>* m_fileWatcher;
    QFutureWatcher<QString>* m_writeWatcher;
    QString m_loadError;
};

}  // namespace trend
