// The archive list's matricola filter, one table run on the bench's SQLite
// file and on the PostgreSQL server alike: any part of the matricola matches,
// letters in either case, and what LIKE would take for wildcards or its
// escape is matched as the character it is.
#pragma once

#include <gtest/gtest.h>

#include <QUuid>
#include <algorithm>
#include <vector>

#include "Archive.h"

inline void CheckMatricolaFilter(Archive& archive) {
    const char* const matricolas[] = {"0012345", "12345", "1234",  "AB%12",
                                      "AB_12",   "ABX12", "C\\D'", "abc9"};
    std::vector<QString> ids;
    QString error;
    for (int i = 0; i < static_cast<int>(std::size(matricolas)); ++i) {
        SeriesStart start;
        start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        start.station = QStringLiteral("banco-m");
        start.operatorName = QStringLiteral("op");
        start.startedAt = QStringLiteral("2025-01-0%1 08:00:00").arg(i + 1);
        start.state = SeriesState::kRunning;
        start.dataFile = QStringLiteral("f.txt");
        start.identity.serialNumber = matricolas[i];
        start.header = "h\r\n";
        ASSERT_TRUE(archive.BeginSeries(start, error)) << error.toStdString();
        ids.push_back(start.id);
    }
    struct Case {
        const char* typed;
        std::vector<int> expected;  // indexes into matricolas
    };
    const Case cases[] = {
        {"12345", {0, 1}}, {"0012345", {0}}, {"234", {0, 1, 2}},
        {"%", {3}},        {"B%1", {3}},     {"_", {4}},
        {"B_1", {4}},      {"\\", {6}},      {"C\\D'", {6}},
        {"'", {6}},        {"abc", {7}},     {"AB", {3, 4, 5, 7}},
        {"x", {5}},        {"99999", {}},    {"'; DROP TABLE series; --", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SeriesFilter filter;
        filter.matricola = QString::fromLatin1(c.typed);
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(archive.List(filter, rows, error)) << error.toStdString();
        std::vector<int> got;
        for (const SeriesRow& row : rows)
            got.push_back(
                static_cast<int>(std::find(ids.begin(), ids.end(), row.id) - ids.begin()));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    }
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
    EXPECT_EQ(rows.size(), std::size(matricolas));
}
