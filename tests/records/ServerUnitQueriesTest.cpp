// The units' list on the PostgreSQL server: the same table of filters as on
// the bench's file (UnitQueryCases.h), so that no statement of the units'
// queries is one only SQLite takes. The unit tables are made in the case's
// database from the bench's migration when its server schema has none yet.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveSchema.h"
#include "PostgresServer.h"
#include "UnitQueryCases.h"

namespace {

class ServerUnitQueries : public PostgresCase {};

}  // namespace

TEST_F(ServerUnitQueries, FiltersAloneAndTogetherTheLimitAndIdPrefixes) {
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error)) << error.toStdString();
    Archive archive(address);
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    QSqlQuery q(archive.Database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT to_regclass('tarvo.unit') IS NULL")) && q.next())
        << q.lastError().text().toStdString();
    if (q.value(0).toBool()) {
        for (const Migration& migration : Migrations()) {
            if (migration.version != 3) continue;
            for (const char* statement : migration.statements)
                ASSERT_TRUE(q.exec(InDialect(statement, PostgresDialect())))
                    << statement << ": " << q.lastError().text().toStdString();
        }
    }
    unitcases::CheckUnitQueries(archive);
}
