/*
 * Builds a client on demand from fakes that stay in the test's hands. A test first fills the
 * keychain or prefs, for example with a storedSession text under sessionKey(), then calls make(),
 * which hands the same fakes to createSupabase. The client and its session storage are null until
 * then.
 */
#pragma once

// Shared by the backend client's and the realtime feed's tests: a backend client wired
// as in the app (keychain session storage, refresh guard, installation header) against
// the stand-in backend, with hand-driven time.

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/secure_session_storage.h"
#include "vantery/core/supabase/supabase_client.h"

#include <QtCore/QJsonObject>

#include <memory>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::test {

inline constexpr auto kTestInstallation = "inst-1";
inline constexpr auto kTestAnonKey = "anon.key.test";

// A token answer of the auth service.
inline QJsonObject tokenAnswer(const QString &access, const QString &refresh, const QString &userId = QStringLiteral("u1"),
                               qint64 expiresIn = 3600) {
    return QJsonObject{{QStringLiteral("access_token"), access},
                       {QStringLiteral("refresh_token"), refresh},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), double(expiresIn)},
                       {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), userId}}}};
}

// A stored session text.
inline QString storedSession(const QString &access, const QString &refresh, const QString &userId, qint64 expiresAt) {
    QJsonObject o = tokenAnswer(access, refresh, userId);
    // The expires_in of 3600 from tokenAnswer stays beside this absolute time, whatever
    // `expiresAt` says, so the two need not agree.
    o.insert(QStringLiteral("expires_at"), double(expiresAt));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Members are destroyed in reverse order, so the storage and the client go before the lifecycle
// source, the fakes and the server. The client's options hold a bare pointer to `lifecycle`, so
// keep it declared above `client`.
struct BackendFixture {
    StandInBackend server;
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    ManualAppLifecycleSource lifecycle;
    std::unique_ptr<SupabaseClient> client;
    std::shared_ptr<SecureSessionStorage> storage;

    // A second call builds a new client on the same keychain and prefs, much like a restart of the
    // app. The old client still exists while createSupabase runs and is released by the assignment
    // below.
    void make() {
        SupabaseInitOptions o;
        o.url = server.url();
        o.anonKey = QLatin1String(kTestAnonKey);
        o.keychain = keychain;
        o.prefs = prefs;
        o.timers = time;
        o.lifecycle = &lifecycle;
        // Timers and clock come from the same FakeTime, so a test cannot move one without the
        // other.
        o.now = time->nowFn();
        SupabaseBundle b = createSupabase(QLatin1String(kTestInstallation), std::move(o));
        client = std::move(b.client);
        storage = std::move(b.storage);
    }
    QString sessionKey() const { return SecureSessionStorage::sessionKeyFor(server.url()); }
    qint64 nowSecs() const { return time->now().toSecsSinceEpoch(); }
};

}  // namespace vantery::test
