#include "vantery/core/local_db/access/generated_database.h"

#include "tests/support/idle_query_executor.h"
#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

#include "vantery/core/errors/sqlite_exception.h"

namespace vantery::local_db {
namespace {

// Its selects fail as a full disk fails them (SQLITE_FULL) the first `full` times, then answer.
class FillingExecutor final : public test::IdleQueryExecutor {
public:
    QCoro::Task<SqlResultSet> runSelect(const QString &, const SqlArgs &) override {
        ++selects;
        if (selects <= full) throw SqliteException(13, QStringLiteral("database or disk is full"));
        co_return SqlResultSet{};
    }
    int full = 0;
    int selects = 0;
};

class NoTables final : public GeneratedDatabase {
public:
    using GeneratedDatabase::GeneratedDatabase;
    std::vector<const SchemaEntity *> allSchemaEntities() const override { return {}; }
    quint32 schemaHash() const override { return 0; }
    QSet<QString> tablesKeptAcrossRebuild() const override { return {}; }
};

// A watch whose first run the full disk refused (a first copy that filled the disk) would wait
// for a write to its tables that may never come, and its screen would wait with it: it runs
// again by itself until it answers.
TEST(QueryWatch, ARunTheFullDiskRefusedRunsAgainByItselfUntilItAnswers) {
    auto executor = std::make_shared<FillingExecutor>();
    executor->full = 2;
    NoTables database(executor);
    const auto watch = database.watch(QStringLiteral("SELECT 1"), {}, {QStringLiteral("rows")});
    ASSERT_TRUE(test::processUntil([&] { return watch->hasResult(); }, std::chrono::seconds(60)));
    EXPECT_EQ(executor->selects, 3);
    EXPECT_FALSE(watch->lastError());
}

}  // namespace
}  // namespace vantery::local_db
