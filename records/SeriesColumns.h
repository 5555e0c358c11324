// The series table's columns, listed once: the schema makes the table from
// them, a series' row is written from them as it begins and read back from
// them whole, and the sender copies them to the server.
#pragma once

#include <QString>
#include <QVariant>
#include <vector>

#include "Archive.h"

struct SeriesColumn {
    const char* name;
    // Its type and constraints as the first schema version made the table;
    // ${BIGINT}, ${BLOB}, ${REAL} stand for the dialect's words.
    const char* definition;
    // Its value in the row of a series that begins; nullptr: filled later
    // (at the series' end, or counted from its lines).
    QVariant (*begun)(const SeriesStart& start);
    // Puts a value read back where it belongs in the series.
    void (*read)(const QVariant& value, StoredSeries& series);
};

// In the table's order.
const std::vector<SeriesColumn>& SeriesColumns();
// The position of the column `name` in SeriesColumns(); -1 for none.
int SeriesColumnIndex(const char* name);
// The names joined by ", ": every column, or those a beginning series writes.
QString SeriesColumnNames();
QString BegunSeriesColumnNames();
// "CREATE TABLE ${S}series (...)" of the first schema version, made from the
// columns: the same text as every archive made so far holds.
const char* SeriesTableStatement();
