#include "Fonts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>

QFont* PanelFont = nullptr;
QFont* ConsoleFont = nullptr;

namespace {

// `face` when it is installed, otherwise its metric twin; weight 900, not
// italic, with the pixel size whose ascent plus descent is `cellHeight`.
QFont MakeFont(const char* face, const char* twin, QFont::StyleHint hint, int cellHeight) {
    QFont font;
    font.setFamilies({QString::fromLatin1(face), QString::fromLatin1(twin)});
    font.setStyleHint(hint);
    font.setWeight(QFont::Black);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);

    // Measured large, so that rounding does not spoil the face's proportions.
    constexpr int kProbeSize = 1000;
    QFont probe(font);
    probe.setPixelSize(kProbeSize);
    const QFontMetricsF metrics(probe);
    const qreal cell = metrics.ascent() + metrics.descent();
    font.setPixelSize(std::max(1, qRound(cellHeight * kProbeSize / cell)));
    return font;
}

void DeleteSharedFonts() {
    delete PanelFont;
    PanelFont = nullptr;
    delete ConsoleFont;
    ConsoleFont = nullptr;
}

}  // namespace

void CreateSharedFonts() {
    if (PanelFont != nullptr) return;
    PanelFont = new QFont(MakeFont("Times New Roman", "Liberation Serif", QFont::Serif, 18));
    ConsoleFont = new QFont(MakeFont("Courier", "Liberation Mono", QFont::TypeWriter, 15));
    // Before the font database goes away with the application object.
    qAddPostRoutine(DeleteSharedFonts);
}
