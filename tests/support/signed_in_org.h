#pragma once

// The stateful stand-in backend seeded with the test organisation, one member's signed-in
// backend client, and that member's encrypted local store with the organisation's database
// open. For tests of code that writes locally and replays against the backend. Test code only.

#include <QtCore/QTemporaryDir>
#include <memory>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_client.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::test {

struct SignedInOrg {
    WorldBackend backend{orgWorldSeed()};
    QTemporaryDir dir;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    // The app's clock and timers; it starts at the real time so the backend's checks agree.
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>(QDateTime::currentDateTimeUtc());
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<SupabaseClient> client;
    std::shared_ptr<local_db::OrgDatabase> db;

    SignedInOrg(const QString &email, const QString &password, const QString &userId, const QString &orgId = kOrgId) {
        client = signIn(email, password);
        container = std::make_unique<ProviderContainer>(
            local_db::store_test::overrides(dir.filePath(QStringLiteral("localdata")), keychain, time));
        container->read(local_db::store_test::selectionProvider)->set(userId, orgId);
        drainEvents();
        db = container->read(local_db::orgDbProvider(orgId));
        await(db->ensureOpen());
    }
    ~SignedInOrg() {
        db.reset();
        local_db::store_test::closeStore(*container);
        container.reset();
        drainEvents();
    }

    // A backend client of the seeded world signed in as `email` (another member's device).
    std::unique_ptr<SupabaseClient> signIn(const QString &email, const QString &password) {
        return std::move(WorldClient(backend, email, password, time).client);
    }

    void exec(const QString &sql, const local_db::SqlArgs &args = {}) { await(db->customStatement(sql, args)); }
    local_db::SqlValue scalar(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto r = await(db->customSelect(sql, args));
        return r.rows.empty() ? local_db::SqlValue(nullptr) : r.rows.front().front();
    }
    // The value as text ("<null>" for NULL, "<none>" without a row).
    QString text(const QString &sql, const local_db::SqlArgs &args = {}) {
        const auto r = await(db->customSelect(sql, args));
        if (r.rows.empty()) {
            return QStringLiteral("<none>");
        }
        const local_db::SqlValue &v = r.rows.front().front();
        return std::holds_alternative<QString>(v)  ? std::get<QString>(v)
               : std::holds_alternative<qint64>(v) ? QString::number(std::get<qint64>(v))
                                                   : QStringLiteral("<null>");
    }
    qint64 count(const QString &sql, const local_db::SqlArgs &args = {}) { return std::get<qint64>(scalar(sql, args)); }
    // The bodies of the requests to one path, in order.
    QList<QJsonObject> bodiesTo(const QByteArray &method, const QString &path) {
        QList<QJsonObject> out;
        for (const auto &r : backend.transport().requestsTo(method, path)) {
            out.append(r.json());
        }
        return out;
    }
};

}  // namespace vantery::test
