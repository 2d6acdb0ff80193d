#pragma once

// A signed-out app over the stateful stand-in backend, for the account flows' tests.

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/stand_in_backend/world_backend.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/realtime/realtime_feed.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/legacy_session_store.h"
#include "vantery/core/supabase/secure_session_storage.h"
#include "vantery/core/supabase/session_storage.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/data/supabase_auth_repository.h"

// GoogleTest calls this to show a QString in a failure message. It finds the function by
// argument-dependent lookup, so it has to stand in the namespace of QString and not in
// vantery::test.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::test {

// A realtime feed whose streams the test feeds by hand. The feed keeps a record of every
// stream it opened; a stream given up (cancelled or destroyed by its owner) stays in
// `streams`, marked cancelled, and gets no more events.
class FakeFeed final : public RealtimeFeed {
public:
    // One record is shared by the feed and the handle given to the stream's owner, so a test can
    // still look at it after the owner is gone. `events` is only stored: emit() selects by topic
    // and does not filter by event name.
    struct Stream {
        QString topic;
        QStringList events;
        std::function<void(const FeedEvent &)> onEvent;
        bool cancelled = false;
    };
    std::unique_ptr<FeedStream> watch(QString topic, QList<TableWatch>, QStringList events, bool,
                                      std::optional<QJsonObject>) override {
        auto s = std::make_shared<Stream>();
        s->topic = topic;
        s->events = events;
        _records.push_back(s);
        // The plain pointer has to be taken before `s` is moved into the handle below.
        streams.push_back(s.get());
        return std::make_unique<Handle>(std::move(s));
    }
    // Outgoing calls report success at once and are not recorded.
    QCoro::Task<bool> broadcast(QString, QString, QJsonObject) override { co_return true; }
    QCoro::Task<bool> track(QString, QJsonObject) override { co_return true; }
    QCoro::Task<bool> untrack(QString) override { co_return true; }

    // Delivers `event` to every live stream of `topic` (a listener may open streams meanwhile).
    void emit(const QString &topic, const FeedEvent &event) {
        // Iterating over a copy is needed because a listener that opens a stream appends to
        // `_records`, which could invalidate the loop's iterators. A stream opened this way does
        // not get the current event, while one cancelled by an earlier listener is skipped by the
        // check in the loop.
        const std::vector<std::shared_ptr<Stream>> open = _records;
        for (const auto &s : open) {
            if (s->topic == topic && !s->cancelled && s->onEvent) {
                s->onEvent(event);
            }
        }
    }
    // Every stream opened, in order; the records live as long as the feed.
    std::vector<Stream *> streams;

private:
    class Handle final : public FeedStream {
    public:
        explicit Handle(std::shared_ptr<Stream> s) : _s(std::move(s)) {}
        // Dropping the handle without calling cancel() marks the record as well.
        ~Handle() override { giveUp(); }
        void listen(std::function<void(const FeedEvent &)> f) override { _s->onEvent = std::move(f); }
        QCoro::Task<void> cancel() override {
            // A QCoro task starts running when it is called, so the stream is given up even if the
            // caller drops the returned task, as a dispose callback does.
            giveUp();
            co_return;
        }

    private:
        void giveUp() {
            _s->cancelled = true;
            // Clearing the listener also releases whatever it captured.
            _s->onEvent = nullptr;
        }
        std::shared_ptr<Stream> _s;
    };
    std::vector<std::shared_ptr<Stream>> _records;
};

inline const QString kAnnId = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kAnnEmail = QStringLiteral("ann@example.com");
inline const QString kAnnPassword = QStringLiteral("first password 1");
inline const QString kBenId = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString kBenEmail = QStringLiteral("ben@example.com");
inline const QString kBenPassword = QStringLiteral("second password 2");

// Members are destroyed in reverse order of declaration. The container must therefore stay below
// the client, whose plain pointer its providers hold, and the client below the backend and the
// fake time.
struct AccountsFixture : ::testing::Test {
    WorldBackend backend;
    std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::shared_ptr<SecureSessionStorage> keyStore;
    std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<ProviderContainer> container;

    void SetUp() override {
        backend.world().addUser(kAnnEmail, kAnnPassword, kAnnId);
        backend.world().addUser(kBenEmail, kBenPassword, kBenId);
        SecureSessionStorage::Deps d;
        d.keychain = keychain;
        d.legacy = std::make_shared<SharedPreferencesSessionStore>(prefs);
        d.prefs = prefs;
        d.timers = time;
        // Created once here and not in build(), so a rebuilt container hands its repository the
        // same storage with its contents.
        keyStore = std::make_shared<SecureSessionStorage>(QStringLiteral("sb-test-auth-token"), std::move(d));

        SupabaseClientOptions o;
        o.url = backend.url();
        o.anonKey = backend.anonKey();
        o.http = std::make_shared<QtHttpClient>();
        o.storage = std::make_shared<MemorySessionStorage>();
        o.timers = time;
        // The client's timers follow the fake time but its current time is the real clock, so
        // advancing `time` fires timers without making the client believe that it is later.
        o.now = [] { return QDateTime::currentDateTimeUtc(); };
        // Keeps token refreshes from adding requests of their own to those a test counts.
        o.autoRefreshToken = false;
        client = std::make_unique<SupabaseClient>(std::move(o));
        build();
    }

    void build(std::vector<ProviderOverride> more = {}) {
        SupabaseClient *c = client.get();
        auto store = keyStore;
        std::vector<ProviderOverride> overrides{
            supabaseClientProvider.overrideWithValue(c),
            timerFactoryProvider.overrideWithValue(std::static_pointer_cast<TimerFactory>(time)),
            realtimeFeedProvider.overrideWithValue(std::static_pointer_cast<RealtimeFeed>(feed)),
            appLocaleProvider.overrideWithValue(ResolvedLocale{}),
            passwordResetClockProvider.overrideWithValue(time->nowFn()),
            authRepositoryProvider.overrideWith([c, store](Ref &) -> std::shared_ptr<AuthRepository> {
                return std::make_shared<SupabaseAuthRepository>(c, [store] { return store; });
            }),
        };
        // Extra overrides come after the default ones in the list.
        for (auto &o : more) {
            overrides.push_back(std::move(o));
        }
        // The old container is destroyed before the new one is created; a plain assignment would
        // have both alive for a moment. Controllers fetched before a rebuild belong to the old
        // container and should be read again.
        container.reset();
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    std::shared_ptr<AuthController> auth() { return container->read(authControllerProvider); }
    // Returned by value, so a snapshot kept by a test does not change with later state.
    AuthSnapshot snapshot() { return auth()->state(); }
    void signIn(const QString &email, const QString &password) { await(auth()->signIn(email, password)); }

    // Paths of the requests the backend got since `from`.
    QStringList pathsSince(qsizetype from) const {
        QStringList out;
        const auto &all = const_cast<WorldBackend &>(backend).transport().requests();
        // Take requestCount() before an action and pass it here afterwards: with 3 before and 5
        // after, the result holds entries 3 and 4, each as method, space and path. A start at or
        // past the end gives an empty list.
        for (qsizetype i = from; i < all.size(); ++i) {
            out << QString::fromLatin1(all[i].method) + QLatin1Char(' ') + all[i].path;
        }
        return out;
    }
    qsizetype requestCount() { return backend.transport().requests().size(); }
};

// The English text and code of an AppException raised by `task`.
template <class T>
std::pair<QString, QString> failureOf(QCoro::Task<T> &&task) {
    // An exception without a code gives an empty first string. The two markers in angle brackets
    // keep a missing failure and a foreign exception apart from that case.
    try {
        await(std::move(task));
    } catch (const AppException &e) {
        return {e.code().value_or(QString()), e.messageIn(englishL10n())};
    } catch (...) {
        return {QStringLiteral("<not an AppException>"), {}};
    }
    return {QStringLiteral("<no failure>"), {}};
}

}  // namespace vantery::test
