#pragma once

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "tests/support/task_helpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace vantery::local_db::test_support {

// A new in-memory organisation database with its whole schema, for tests that work on real
// tables and triggers. Statements go through the real executor and connection setup.
class OrgDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opening = openMemoryExecutor();
        executor_ = vantery::test::await(std::move(opening));
        db = std::make_unique<OrgDatabase>(executor_);
        vantery::test::await(db->ensureOpen());
    }
    void TearDown() override {
        db.reset();
        executor_.reset();
    }

    SqlResultSet select(const QString &sql, const SqlArgs &args = {}) {
        return vantery::test::await(db->customSelect(sql, args));
    }
    void exec(const QString &sql, const SqlArgs &args = {}) { vantery::test::await(db->customStatement(sql, args)); }
    // The single value of a one-row, one-column result.
    SqlValue scalar(const QString &sql, const SqlArgs &args = {}) {
        const SqlResultSet result = select(sql, args);
        EXPECT_EQ(result.rows.size(), 1u) << sql.toStdString();
        return result.rows.empty() ? SqlValue(nullptr) : result.rows.front().front();
    }
    qint64 count(const QString &sql, const SqlArgs &args = {}) { return std::get<qint64>(scalar(sql, args)); }

    std::unique_ptr<OrgDatabase> db;

private:
    std::shared_ptr<QueryExecutor> executor_;
};

}  // namespace vantery::local_db::test_support
