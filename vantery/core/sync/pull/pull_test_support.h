/*
 * Builds a temporary local store for one user and organisation, gives tests blocking SQL helpers
 * over it, and replaces the server with queued answers. A test constructs a Store, takes a
 * database from its container, and scripts pages or failures before the code under test pulls.
 * Handing that same database to the scripted API lets each pull also capture the stored sync state
 * as it stood before its answer was delivered.
 */
#pragma once

// Shared by the pull and engine tests: an encrypted organisation database of the local store
// on a temporary folder, and a sync API answering from a script. Test code only.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/pull/sync_state_store.h"

namespace vantery::sync::pull_test {

// The local store of one signed-in user with the current organisation open.
struct Store {
    // Declared first and so destroyed last: the folder is removed only after the destructor body
    // has closed the databases inside it.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::unique_ptr<ProviderContainer> container;

    Store(const QString &userId, const QString &orgId, std::vector<ProviderOverride> more = {}) {
        std::vector<ProviderOverride> overrides =
            local_db::store_test::overrides(dir.filePath(QStringLiteral("localdata")), keychain, time);
        overrides.insert(overrides.end(), more.begin(), more.end());
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->read(local_db::store_test::selectionProvider)->set(userId, orgId);
        // Lets work queued by the selection change run before the constructor returns.
        test::drainEvents();
    }
    ~Store() {
        // Closing needs a live container, so it comes before the reset; the final drain runs what
        // both leave queued while the folder still exists.
        local_db::store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }
    // A fixture that keeps this pointer as a member should declare it after its Store, so that it
    // is released first.
    std::shared_ptr<local_db::OrgDatabase> org(const QString &orgId) {
        return container->read(local_db::orgDbProvider(orgId));
    }
    std::shared_ptr<local_db::UserDatabase> user() { return container->read(local_db::userDbProvider); }
};

// An SQL error is recorded as a non-fatal failure with its statement, so the test carries on;
// other exceptions pass through.
inline void exec(local_db::GeneratedDatabase &db, const QString &sql, const local_db::SqlArgs &args = {}) {
    try {
        test::await(db.customStatement(sql, args));
    } catch (const local_db::SqliteException &e) {
        ADD_FAILURE() << e.message.toStdString() << " in " << sql.toStdString();
    }
}
inline local_db::SqlValue scalar(local_db::GeneratedDatabase &db, const QString &sql,
                                 const local_db::SqlArgs &args = {}) {
    const auto r = test::await(db.customSelect(sql, args));
    // No row and a stored NULL look the same to the caller.
    return r.rows.empty() ? local_db::SqlValue(nullptr) : r.rows.front().front();
}
inline qint64 count(local_db::GeneratedDatabase &db, const QString &sql, const local_db::SqlArgs &args = {}) {
    // Expects an integer result: with no row or a NULL, std::get throws std::bad_variant_access.
    return std::get<qint64>(scalar(db, sql, args));
}
// The texts of the first column, in row order ("<null>" for NULL).
inline QStringList texts(local_db::GeneratedDatabase &db, const QString &sql, const local_db::SqlArgs &args = {}) {
    QStringList out;
    for (const auto &row : test::await(db.customSelect(sql, args)).rows) {
        const local_db::SqlValue &v = row.front();
        // Integers become decimal text, so 7 and '7' both read as "7".
        out.append(std::holds_alternative<QString>(v)  ? std::get<QString>(v)
                   : std::holds_alternative<qint64>(v) ? QString::number(std::get<qint64>(v))
                                                       : QStringLiteral("<null>"));
    }
    return out;
}
// Malformed text, or a top-level array, yields an empty object instead of an error.
inline QJsonObject json(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }
inline QJsonObject json(const char *text) { return json(QByteArray(text)); }

// A sync API whose pulls are answered from a queue of pages or errors; every call is kept.
class ScriptedSyncApi final : public SyncApi {
public:
    struct Call {
        std::optional<QString> cursor, upto, after;
        bool delta = false;
        // Stays empty while `db` is unset.
        std::optional<local_db::SyncStateRow> stateThen;  // the sync_state row when asked
    };
    using Answer = std::variant<SyncPullPage, std::exception_ptr>;

    std::shared_ptr<local_db::OrgDatabase> db;  // when set, each call records the row
    std::deque<Answer> answers;
    // May also return an exception to be thrown, which must not be a null pointer.
    std::function<Answer(const Call &)> fallback;  // when the queue is empty
    QList<Call> calls;
    std::optional<QString> membershipStatus = QStringLiteral("active");
    std::exception_ptr membershipError;
    int membershipReads = 0;

    // Parsed when scripted, not when pulled.
    void page(const char *text) { answers.emplace_back(parseSyncPullAnswer(json(text))); }
    template <class E>
    void fail(E error) {
        // Keeps the concrete type E, so the puller can catch it as if thrown directly.
        answers.emplace_back(std::make_exception_ptr(std::move(error)));
    }

    QCoro::Task<SyncPullPage> pull(QString, std::optional<QString> cursor, std::optional<QString> upto,
                                   std::optional<QString> after, bool delta) override {
        Call call{cursor, upto, after, delta, std::nullopt};
        if (db) {
            // Read before the answer is chosen, so it shows what earlier pages left stored.
            call.stateThen = co_await readSyncState(*db);
        }
        // Recorded before any throw below, so failed and unscripted pulls count too.
        calls.append(call);
        Answer answer = SyncPullPage{};
        if (!answers.empty()) {
            // Copied out first, because the pop destroys the front element.
            answer = answers.front();
            answers.pop_front();
        } else if (fallback) {
            answer = fallback(call);
        } else {
            throw std::runtime_error("no scripted page");
        }
        if (auto *error = std::get_if<std::exception_ptr>(&answer)) {
            std::rethrow_exception(*error);
        }
        co_return std::get<SyncPullPage>(answer);
    }
    QCoro::Task<QList<ServerRow>> rows(QString, QStringList) override { co_return QList<ServerRow>{}; }
    QCoro::Task<HistoryRows> threadPage(QString, std::optional<MessagePageCursor>) override { co_return HistoryRows{}; }
    QCoro::Task<HistoryRows> messagesAround(QString, int, int, std::optional<QStringList>) override {
        co_return HistoryRows{};
    }
    QCoro::Task<std::optional<QString>> ownMembershipStatus(QString, QString) override {
        // Counted before the error check, so failing reads are included; the error stays set and
        // repeats until the test clears it.
        ++membershipReads;
        if (membershipError) {
            std::rethrow_exception(membershipError);
        }
        co_return membershipStatus;
    }
};

}  // namespace vantery::sync::pull_test
