// The live plot of a stability wait in the procedure window: the readings of
// the window the wait judges, and the band they must fit in (AllowedBand:
// the allowed spread, centred between the lowest and the highest reading),
// drawn by the program's one plot drawer. Every reading inside the band means
// the spread is within the bound; a reading outside it shows how far the value
// still moves.
#pragma once

#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

#include "Runner.h"

namespace procedure {

class StabilityPlot : public QWidget {
public:
    explicit StabilityPlot(QWidget* parent = nullptr);

    // Shows `window`'s readings of the quantity read with `code` ("Valore"
    // when the quantity table does not know it), replacing what was shown.
    void ShowWindow(int code, const StabilityWindow& window);
    // Forgets the readings; the plot is hidden by its owner.
    void Clear();

    // What is drawn: times in ms since the epoch, values, the band.
    const std::vector<double>& Times() const { return m_times; }
    const std::vector<double>& Values() const { return m_values; }
    std::pair<double, double> Band() const { return m_band; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QString m_unit;
    int m_code = 0;
    std::vector<double> m_times;
    std::vector<double> m_values;
    std::pair<double, double> m_band{0, 0};
    std::pair<double, double> m_timeRange{0, 0};
};

}  // namespace procedure
