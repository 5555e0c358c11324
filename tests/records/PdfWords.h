// A PDF's words read back with their boxes (`pdftotext -bbox`), and the
// layout faults they show: a word outside its page, two words overlapping.
// The certificates' tests read their PDFs through it.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <vector>

#include "Waits.h"

struct PdfWord {
    int page;
    QRectF box;
    QString text;
};

struct PdfWords {
    std::vector<QSizeF> pages;
    std::vector<PdfWord> words;

    // The words line by line, page after page, each line left to right.
    std::vector<const PdfWord*> InLineOrder() const {
        std::vector<const PdfWord*> order;
        for (const PdfWord& w : words) order.push_back(&w);
        std::stable_sort(order.begin(), order.end(), [](const PdfWord* a, const PdfWord* b) {
            return a->page != b->page ? a->page < b->page : a->box.top() < b->box.top();
        });
        for (std::size_t begin = 0; begin < order.size();) {
            // Words whose tops lie within a point or two make one line.
            std::size_t end = begin + 1;
            while (end < order.size() && order[end]->page == order[begin]->page &&
                   order[end]->box.top() - order[begin]->box.top() < 2)
                ++end;
            std::stable_sort(
                order.begin() + static_cast<std::ptrdiff_t>(begin),
                order.begin() + static_cast<std::ptrdiff_t>(end),
                [](const PdfWord* a, const PdfWord* b) { return a->box.left() < b->box.left(); });
            begin = end;
        }
        return order;
    }
    // The words in line order, each followed by a space: a table's row reads
    // as one line, and a line broken anywhere reads on into the next.
    QString Text() const {
        QString text;
        for (const PdfWord* w : InLineOrder()) text += w->text + QLatin1Char(' ');
        return text;
    }
    // The words that start left of `right` run together in line order: a
    // table's first column, where a long name wrapped anywhere reads whole.
    QString LeftColumn(double right) const {
        QString text;
        for (const PdfWord* w : InLineOrder())
            if (w->box.left() < right) text += w->text;
        return text;
    }
    // Every word run together: a long word wrapped anywhere reads whole.
    QString Joined() const {
        QString joined;
        for (const PdfWord& w : words) joined += w.text;
        return joined;
    }
};

inline PdfWords ReadPdfWords(const QString& pdf) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(static_cast<int>(kProcessWait.count())));
    PdfWords result;
    QXmlStreamReader xml(process.readAllStandardOutput());
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            result.pages.emplace_back(a.value(QLatin1String("width")).toDouble(),
                                      a.value(QLatin1String("height")).toDouble());
        } else if (xml.name() == QLatin1String("word")) {
            const QRectF box(QPointF(a.value(QLatin1String("xMin")).toDouble(),
                                     a.value(QLatin1String("yMin")).toDouble()),
                             QPointF(a.value(QLatin1String("xMax")).toDouble(),
                                     a.value(QLatin1String("yMax")).toDouble()));
            result.words.push_back(
                {static_cast<int>(result.pages.size()) - 1, box, xml.readElementText()});
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return result;
}

// Fails the test for each word that lies outside its page or overlaps
// another word of its page, and for each page that does not say "Pagina N di
// M".
inline void ExpectLaidOutCleanly(const PdfWords& read) {
    ASSERT_FALSE(read.pages.empty());
    ASSERT_FALSE(read.words.empty());
    for (std::size_t i = 0; i < read.words.size(); ++i) {
        const PdfWord& w = read.words[i];
        const QSizeF page = read.pages[static_cast<std::size_t>(w.page)];
        EXPECT_TRUE(QRectF(QPointF(0, 0), page).contains(w.box))
            << w.text.toStdString() << " lies outside page " << w.page + 1;
        for (std::size_t k = i + 1; k < read.words.size(); ++k) {
            const PdfWord& other = read.words[k];
            if (other.page != w.page) continue;
            const QRectF both = w.box.intersected(other.box);
            EXPECT_FALSE(both.width() > 0.5 && both.height() > 0.5)
                << "\"" << w.text.toStdString() << "\" overlaps \"" << other.text.toStdString()
                << "\" on page " << w.page + 1;
        }
    }
    const QString text = read.Text();
    const int pages = static_cast<int>(read.pages.size());
    for (int n = 1; n <= pages; ++n)
        EXPECT_TRUE(text.contains(QStringLiteral("Pagina %1 di %2").arg(n).arg(pages)))
            << n << " of " << pages;
}
