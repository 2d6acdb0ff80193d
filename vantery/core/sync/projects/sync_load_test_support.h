#pragma once

// Shared by the tests of the snapshot loaders and the history: the seeded stand-in backend, a
// signed-in member's encrypted organisation database (tests/support/signed_in_org.h), the
// sync API over that member's client, and reading the request log. Test code only.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QUrl>
#include <memory>

#include "tests/support/signed_in_org.h"
#include "vantery/core/sync/api/sync_api.h"

namespace vantery::sync::load_test {

inline const QString &kOrg = test::kOrgId;
inline const QString &kGeneral = test::kGeneralId;
inline const QString &kBoard = test::kBoardId;
inline const QString &kAlice = test::kAliceId;
inline const QString &kBob = test::kBobId;
inline const QString kGina = QStringLiteral("44444444-4444-4444-8444-444444444444");

inline QJsonObject json(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// A time of the stand-in's text form, `days` before now.
inline QString daysAgo(double days) {
    return test::World::timestampText(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000 -
                                      qint64(days * 86400.0 * 1e6));
}

class LoadFixture : public ::testing::Test {
protected:
    explicit LoadFixture(const QString &email = QStringLiteral("alice@example.test"),
                         const QString &password = QStringLiteral("alice-pass-1"), const QString &userId = kAlice)
        : org(email, password, userId) {}

    void exec(const QString &sql, const local_db::SqlArgs &args = {}) {
        try {
            org.exec(sql, args);
        } catch (const local_db::SqliteException &e) {
            ADD_FAILURE() << e.message.toStdString() << " in " << sql.toStdString();
            throw;
        }
    }
    local_db::SqlResultSet select(const QString &sql, const local_db::SqlArgs &args = {}) {
        return test::await(db->customSelect(sql, args));
    }
    // The values of the first column, joined by ",".
    QString column(const QString &sql, const local_db::SqlArgs &args = {}) {
        QStringList out;
        for (const auto &row : select(sql, args).rows) {
            const auto &v = row.front();
            out << (std::holds_alternative<QString>(v)  ? std::get<QString>(v)
                    : std::holds_alternative<qint64>(v) ? QString::number(std::get<qint64>(v))
                                                        : QStringLiteral("null"));
        }
        return out.join(QLatin1Char(','));
    }
    qint64 count(const QString &sql, const local_db::SqlArgs &args = {}) { return org.count(sql, args); }

    // Requests from here on.
    void markRequests() { mark = backend.transport().requests().size(); }
    // "METHOD table?query" of the REST and procedure requests since the mark, query decoded.
    QStringList requestsSinceMark() {
        QStringList out;
        const auto &all = backend.transport().requests();
        for (qsizetype i = mark; i < all.size(); ++i) {
            const test::StandInRequest &r = all[i];
            if (r.path.startsWith(QLatin1String("/rest/v1/"))) {
                out << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path.mid(9) + QLatin1Char('?') +
                           QUrl::fromPercentEncoding(r.rawQuery);
            }
        }
        return out;
    }
    QStringList requestsTo(const QString &table) {
        QStringList out;
        for (const QString &r : requestsSinceMark()) {
            if (r.section(QLatin1Char(' '), 1).section(QLatin1Char('?'), 0, 0) == table) {
                out << r;
            }
        }
        return out;
    }

    test::SignedInOrg org;
    test::WorldBackend &backend = org.backend;
    std::shared_ptr<local_db::OrgDatabase> &db = org.db;
    std::shared_ptr<SupabaseSyncApi> api = std::make_shared<SupabaseSyncApi>(org.client.get());
    qsizetype mark = 0;
};

}  // namespace vantery::sync::load_test
