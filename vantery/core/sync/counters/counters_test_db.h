#pragma once

// An in-memory organisation database with helpers to add messages and state rows.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::sync::test_db {

struct Msg {
    QString id;
    qint64 createdAt = 0;
    std::optional<QString> sender = QStringLiteral("other");
    QString kind = QStringLiteral("text");
    std::optional<QString> parent;
    QString mentions = QStringLiteral("[]");
    bool deleted = false;
    QString conversation = QStringLiteral("c1");
};

class CountersDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        executor_ = vantery::test::await(local_db::openMemoryExecutor());
        db = std::make_shared<local_db::OrgDatabase>(executor_, QStringLiteral("me"));
        vantery::test::await(db->ensureOpen());
    }
    void TearDown() override {
        db.reset();
        executor_.reset();
    }
    void exec(const QString &sql, const local_db::SqlArgs &args = {}) {
        vantery::test::await(db->customStatement(sql, args));
    }
    local_db::SqlValue scalar(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto r = vantery::test::await(db->customSelect(sql, args));
        return r.rows.empty() ? local_db::SqlValue(nullptr) : r.rows.front().front();
    }
    std::optional<qint64> integer(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto v = scalar(sql, args);
        if (const auto *n = std::get_if<qint64>(&v)) {
            return *n;
        }
        return std::nullopt;
    }
    void add(const Msg &m) {
        exec(QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, kind, parent_id, mention_ids, "
                            "deleted_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {m.id, m.conversation, m.sender ? local_db::SqlValue(*m.sender) : local_db::SqlValue(nullptr), m.kind,
              m.parent ? local_db::SqlValue(*m.parent) : local_db::SqlValue(nullptr), m.mentions,
              m.deleted ? local_db::SqlValue(qint64(1)) : local_db::SqlValue(nullptr), m.createdAt});
    }

    std::shared_ptr<local_db::OrgDatabase> db;

private:
    std::shared_ptr<local_db::QueryExecutor> executor_;
};

}  // namespace vantery::sync::test_db
