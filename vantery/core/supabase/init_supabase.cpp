/*
 * Builds the backend client with its session storage and refresh guard, and holds the app's one
 * instance. createSupabase() fills in missing options, makes the storage and then the client, and
 * links them through a shared holder, since the callbacks are made before the client exists.
 * initSupabase() puts the result in process-wide state and then starts auth, and the accessors and
 * the provider read that state. Stored sessions and sign-in links both end in the client's auth
 * part.
 */
#include "vantery/core/supabase/init_supabase.h"

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/deep_links/deep_link_source.h"
#include "vantery/core/device/installation_id.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/auth_callback_link.h"
#include "vantery/core/keychain/secure_values.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/auth_session.h"
#include "vantery/core/supabase/legacy_session_store.h"
#include "vantery/core/supabase/secure_session_storage.h"
#include "vantery/core/supabase/session_refresh_guard.h"
#include "vantery/core/supabase/supabase_client.h"

#include <QtCore/QTimer>
#include <QCoroTimer>

#include <stdexcept>

#ifndef VANTERY_BACKEND_URL
#define VANTERY_BACKEND_URL ""
#endif
#ifndef VANTERY_BACKEND_ANON_KEY
#define VANTERY_BACKEND_ANON_KEY ""
#endif

namespace vantery {

namespace {
// `client` is an owning raw pointer: initSupabase releases the bundle's pointer into it and
// resetSupabaseForTests deletes it. `started` is separate because it is set before the client
// exists.
struct AppBackend {
    SupabaseClient *client = nullptr;
    std::shared_ptr<SecureSessionStorage> storage;
    bool started = false;
};
// A function-local static is made on first use, so it does not depend on the order in which other
// globals are set up.
AppBackend &app() {
    static AppBackend a;
    return a;
}
// Taking the shared pointer by value keeps the storage alive in the coroutine's frame until the
// read ends.
QCoro::Task<std::optional<QString>> readStoredOf(std::shared_ptr<SecureSessionStorage> storage) {
    if (!storage) {
        co_return std::nullopt;
    }
    std::optional<QString> text = co_await storage->readStored();
    co_return text;
}

// The QPointer is null before the client is made and after it is deleted; the stored text is then
// ignored.
QCoro::Task<void> recoverInto(std::shared_ptr<QPointer<SupabaseClient>> holder, QString stored) {
    if (SupabaseClient *c = holder->data()) {
        co_await recoverSupabaseSession(*c, stored);
    }
}
}  // namespace

// A local backend (the stand-in of `scripts/run.sh`) is named in the environment;
// otherwise the build's own backend is used.
QUrl backendUrl() {
    const QString local = qEnvironmentVariable("VANTERY_BACKEND_URL");
    return QUrl(local.isEmpty() ? QStringLiteral(VANTERY_BACKEND_URL) : local);
}
QString backendAnonKey() {
    const QString local = qEnvironmentVariable("VANTERY_BACKEND_ANON_KEY");
    return local.isEmpty() ? QStringLiteral(VANTERY_BACKEND_ANON_KEY) : local;
}

SupabaseClient *appSupabaseClient() { return app().client; }
std::shared_ptr<SecureSessionStorage> appSessionStorage() { return app().storage; }

// The client is deleted before the state is replaced, as the fresh state no longer knows it.
// Clearing `started` lets initSupabase run again.
void resetSupabaseForTests() {
    delete app().client;
    app() = AppBackend{};
}

// `client` is a getter, not a pointer, because the guard is built before the client it serves. The
// storage is held weakly, so the guard does not prolong its life; once it is gone, a read gives no
// session.
std::shared_ptr<HttpClient> appSupabaseHttpClient(std::shared_ptr<SecureSessionStorage> storage,
                                                  std::shared_ptr<HttpClient> inner,
                                                  std::function<SupabaseClient *()> client) {
    if (!inner) {
        inner = std::make_shared<QtHttpClient>();
    }
    std::weak_ptr<SecureSessionStorage> weakStorage = storage;
    // Plain lambdas that return a coroutine's task: g++ 12 mishandles coroutine lambdas.
    auto readStored = [weakStorage] { return readStoredOf(weakStorage.lock()); };
    // The getter is asked on each call. Without a client there is no current session, and a
    // refusal reported below does nothing.
    auto current = [client]() -> std::optional<AuthSession> {
        SupabaseClient *c = client ? client() : nullptr;
        if (!c) {
            return std::nullopt;
        }
        return c->auth().currentSession();
    };
    auto refused = [client] {
        if (SupabaseClient *c = client ? client() : nullptr) c->auth().sessionRefused();
    };
    return std::make_shared<SessionRefreshGuard>(std::move(inner), std::move(readStored), std::move(current),
                                                 std::move(refused));
}

QCoro::Task<void> finishSignInFromLink(SupabaseClient &client, QUrl link) {
    if (!isAuthCallbackLink(link)) {
        co_return;
    }
    // Errors stop here because the link handler in createSupabase starts this task without
    // awaiting it and could not catch them.
    try {
        co_await client.auth().getSessionFromUrl(link);
    } catch (...) {
        logSafe(QStringLiteral("auth: the sign-in link failed"), std::current_exception());
    }
}

QCoro::Task<void> recoverSupabaseSession(SupabaseClient &client, QString stored) {
    // A session the client already has wins over the stored copy, so a late recovery can't replace
    // it.
    if (client.auth().currentSession()) {
        co_return;
    }
    // Text that doesn't parse is passed over without an error, and the client stays without a
    // session.
    const auto session = AuthSession::parse(stored, client.auth().nowSecs());
    if (!session) {
        co_return;
    }
    co_await client.auth().recoverSession(*session);
    // Let listeners of the new session run before the caller goes on.
    QTimer yield;
    yield.setSingleShot(true);
    // A zero timeout ends the wait once control has gone back to the event loop.
    yield.start(0);
    co_await yield;
}

SupabaseBundle createSupabase(QString installationId, SupabaseInitOptions options) {
    const QUrl url = options.url.isEmpty() ? backendUrl() : options.url;
    const QString anonKey = options.anonKey.isEmpty() ? backendAnonKey() : options.anonKey;
    if (!options.keychain) {
        options.keychain = NativeSecureValues::createSystem();
    }
    if (!options.prefs) {
        options.prefs = std::make_shared<MemoryPrefsStore>();
    }
    if (!options.timers) {
        options.timers = systemTimerFactory();
    }
    // The resume listener below captures this raw pointer, so a source given in the options has to
    // outlive that listener's use.
    AppLifecycleSource *lifecycle = options.lifecycle ? options.lifecycle : &appLifecycleSource();

    SecureSessionStorage::Deps deps;
    deps.keychain = options.keychain;
    deps.legacy = std::make_shared<SharedPreferencesSessionStore>(options.prefs);
    deps.prefs = options.prefs;
    deps.timers = options.timers;
    // Passes on only the change to `resumed`, and gives the storage whatever listen() returns.
    deps.resumeListener = [lifecycle](std::function<void()> onResume) {
        return lifecycle->listen([onResume](AppLifecycleState s) {
            if (s == AppLifecycleState::resumed) {
                onResume();
            }
        });
    };
    auto storage = std::make_shared<SecureSessionStorage>(SecureSessionStorage::sessionKeyFor(url), std::move(deps));

    // Starts out null and is filled once the client exists. The guard's and the storage's
    // callbacks share it, so they see the client appear and see null after it is deleted, instead
    // of a dangling pointer.
    auto holder = std::make_shared<QPointer<SupabaseClient>>();
    SupabaseClientOptions o;
    o.url = url;
    o.anonKey = anonKey;
    if (auto headers = supabaseHeaders(installationId)) {
        o.headers = *headers;
    }
    o.http = appSupabaseHttpClient(storage, options.http, [holder] { return holder->data(); });
    o.storage = storage;
    o.timers = options.timers;
    o.now = options.now;
    auto client = std::make_unique<SupabaseClient>(std::move(o));
    *holder = client.get();
    // Set after the holder is filled, so a recovery finds the client.
    storage->setRecover([holder](QString stored) { return recoverInto(holder, std::move(stored)); });
    if (options.links) {
        // release() gives up the stream's ownership and setParent hands it to the client, which
        // deletes it with itself. The connection is made before start(), so a link delivered at
        // the start is not lost.
        LinkStream *stream = options.links->links().release();
        stream->setParent(client.get());
        SupabaseClient *raw = client.get();
        QObject::connect(stream, &LinkStream::link, raw, [raw](const QUrl &link) { finishSignInFromLink(*raw, link); });
        stream->start();
    }
    return {std::move(client), std::move(storage)};
}

QCoro::Task<void> initSupabase(QString installationId, SupabaseInitOptions options) {
    if (app().started) {
        co_return;
    }
    // Set before the first await, so a call made while auth is still starting can't build a second
    // client. That call returns without waiting for the first.
    app().started = true;
    SupabaseBundle bundle = createSupabase(std::move(installationId), std::move(options));
    // Storage and client are published before initialize() runs, so code reached from it can
    // already use the accessors.
    app().storage = bundle.storage;
    app().client = bundle.client.release();
    co_await app().client->auth().initialize();
}

// Hands out a borrowed pointer; ownership stays with app(). Throwing spares readers a null check.
const Provider<SupabaseClient *> supabaseClientProvider(
    QStringLiteral("supabaseClientProvider"),
    [](Ref &) -> SupabaseClient * {
        if (!app().client) {
            throw std::logic_error("the backend client is not initialised");
        }
        return app().client;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
