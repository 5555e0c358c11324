// Reading a rendered plot back from its pixels: which columns of a region
// hold a curve's colour, and the runs of columns between the curve's first
// and last column that hold none of it (the gaps a failed acquisition or a
// pause must leave).
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <cmath>
#include <utility>
#include <vector>

// A pixel drawn with `colour`, fully or blended with the white background
// (antialiasing), and not grey.
inline bool LooksLike(QRgb pixel, const QColor& colour) {
    const double d[3] = {255.0 - qRed(pixel), 255.0 - qGreen(pixel), 255.0 - qBlue(pixel)};
    const double c[3] = {255.0 - colour.red(), 255.0 - colour.green(), 255.0 - colour.blue()};
    const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double cc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (dd < cc * 0.3) return false;  // too faint to tell
    const double cosine = (d[0] * c[0] + d[1] * c[1] + d[2] * c[2]) / (dd * cc);
    return cosine > 0.97;
}

// For each column of `region`, whether any pixel in it looks like `colour`.
inline std::vector<bool> ColumnsWith(const QImage& image, const QRect& region,
                                     const QColor& colour) {
    std::vector<bool> columns(static_cast<std::size_t>(region.width()), false);
    for (int x = region.left(); x <= region.right(); ++x)
        for (int y = region.top(); y <= region.bottom(); ++y)
            if (LooksLike(image.pixel(x, y), colour)) {
                columns[static_cast<std::size_t>(x - region.left())] = true;
                break;
            }
    return columns;
}

// The runs [first, last] of image columns without `colour` that lie between
// two columns with it, inside `region`.
inline std::vector<std::pair<int, int>> Gaps(const QImage& image, const QRect& region,
                                             const QColor& colour) {
    const std::vector<bool> columns = ColumnsWith(image, region, colour);
    std::vector<std::pair<int, int>> gaps;
    int lastSeen = -1;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        if (!columns[static_cast<std::size_t>(i)]) continue;
        if (lastSeen >= 0 && i > lastSeen + 1)
            gaps.emplace_back(region.left() + lastSeen + 1, region.left() + i - 1);
        lastSeen = i;
    }
    return gaps;
}
