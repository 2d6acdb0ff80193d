#pragma once

// The seeded organisation world of the stateful stand-in backend, its well-known ids, and one
// app's backend client of it, signed in as one of its users. Test code only.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <memory>

#include "tests/support/fake_time.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/core/supabase/session_storage.h"
#include "vantery/core/supabase/supabase_client.h"

namespace vantery::test {

inline const QString kOrgId = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
inline const QString kOtherOrgId = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
inline const QString kGeneralId = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000001");
inline const QString kBoardId = QStringLiteral("cccccccc-cccc-4ccc-8ccc-000000000002");
inline const QString kAliceId = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kBobId = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline QString aliceEmail() { return QStringLiteral("alice@example.test"); }
inline QString bobEmail() { return QStringLiteral("bob@example.test"); }

inline QJsonObject orgWorldSeed() {
    QFile f(qEnvironmentVariable("VANTERY_TEST_DATA") + QStringLiteral("/stand_in_backend/org_world.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "missing test data";
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A ready file of Harbour's in `conversation`, uploaded by `uploader`, with its bytes stored.
inline void seedStoredFile(WorldBackend &backend, const QString &id, const QString &conversation,
                           const QString &uploader) {
    backend.world().insert(QStringLiteral("files"),
                           QJsonObject{{QStringLiteral("id"), id},
                                       {QStringLiteral("org_id"), kOrgId},
                                       {QStringLiteral("conversation_id"), conversation},
                                       {QStringLiteral("uploaded_by"), uploader},
                                       {QStringLiteral("file_name"), QStringLiteral("notes.txt")},
                                       {QStringLiteral("status"), QStringLiteral("ready")},
                                       {QStringLiteral("storage_key"), kOrgId + QLatin1Char('/') + id}});
    backend.storage().putObject(QStringLiteral("files"), kOrgId + QLatin1Char('/') + id, "seeded bytes",
                                QStringLiteral("text/plain"));
}

// A request as a member's app sends it ("/rest/v1/x?a=b"), with `token` as its bearer (none: the
// key alone), for WorldBackend::answer() in the test's own thread.
inline StandInRequest appRequest(const WorldBackend &backend, const QString &token, const QByteArray &method,
                                 const QString &target, const QByteArray &body,
                                 const QByteArray &contentType = "application/json") {
    StandInRequest r;
    r.method = method;
    r.version = "HTTP/1.1";
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    r.path = q < 0 ? target : target.left(q);
    r.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1).toUtf8();
    r.headers.insert("apikey", backend.anonKey().toUtf8());
    if (!token.isEmpty()) r.headers.insert("authorization", "Bearer " + token.toUtf8());
    r.headers.insert("content-type", contentType);
    r.body = body;
    r.peer = QStringLiteral("127.0.0.1");
    return r;
}

// One app's backend client on `time`'s timers; signed in when given an address and password.
struct WorldClient {
    std::shared_ptr<FakeTime> time;
    std::unique_ptr<SupabaseClient> client;

    explicit WorldClient(const QUrl &url, const QString &anonKey,
                         std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>())
        : time(std::move(time_)) {
        SupabaseClientOptions o;
        o.url = url;
        o.anonKey = anonKey;
        o.http = std::make_shared<QtHttpClient>();
        o.storage = std::make_shared<MemorySessionStorage>();
        o.timers = time;
        o.now = [] { return QDateTime::currentDateTimeUtc(); };
        o.autoRefreshToken = false;
        client = std::make_unique<SupabaseClient>(std::move(o));
    }
    WorldClient(WorldBackend &backend, const QString &email, const QString &password,
                std::shared_ptr<FakeTime> time_ = std::make_shared<FakeTime>())
        : WorldClient(backend.url(), backend.anonKey(), std::move(time_)) {
        await(client->auth().signInWithPassword(email, password));
    }
};

}  // namespace vantery::test
