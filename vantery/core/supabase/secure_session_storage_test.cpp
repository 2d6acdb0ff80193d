/*
 * Runs the session storage against a fake keychain and in-memory preferences, with time that moves
 * only when a test advances it. make() builds a new storage over the fixture's current stores, so
 * calling it again plays the next app start. Recovered sessions land in `recovered` and log lines
 * in `logs`, and the resume callback is kept so that a test can fire it by hand. The unreadable
 * flag is shared by the whole process, which is why SetUp() clears it. The last two tests cover
 * auth callback links and the key derived from a backend URL.
 */
#include "vantery/core/supabase/secure_session_storage.h"

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/auth_callback_link.h"
#include "vantery/core/supabase/legacy_session_store.h"
#include "vantery/core/supabase/session_store_unreadable.h"

#include <gtest/gtest.h>

namespace vantery {
namespace {

// The form sessionKeyFor() gives for a host whose first label is "api".
const QString kKey = QStringLiteral("sb-api-auth-token");

// A keychain whose next removes fail, or succeed without removing anything.
class FlakyKeychain final : public NativeSecureValues {
public:
    explicit FlakyKeychain(std::shared_ptr<test::FakeKeychain> inner) : _inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString name) override { co_return co_await _inner->read(name); }
    QCoro::Task<void> write(QString name, QString value) override { co_await _inner->write(name, value); }
    QCoro::Task<void> remove(QString name) override {
        ++removes;
        // Throwing removes are used up before ignored ones. With failRemoves 2 and ignoreRemoves
        // 1, the first two calls throw, the third returns with the item still there, and a fourth
        // would reach the inner keychain. `removes` counts every call, whatever its outcome.
        if (failRemoves > 0) {
            --failRemoves;
            throw SecureValuesException(SecureValuesException::Kind::CouldNotWrite, QStringLiteral("refused"));
        }
        if (ignoreRemoves > 0) {
            --ignoreRemoves;
            co_return;
        }
        co_await _inner->remove(name);
    }
    QCoro::Task<std::vector<Item>> readAll() override { co_return co_await _inner->readAll(); }
    QCoro::Task<std::optional<bool>> isProtectedDataAvailable() override {
        co_return co_await _inner->isProtectedDataAvailable();
    }
    int failRemoves = 0;
    int ignoreRemoves = 0;
    int removes = 0;

private:
    std::shared_ptr<test::FakeKeychain> _inner;
};

// Being a coroutine, it keeps the error in the returned task, to be thrown where the storage
// awaits recover. A null error gives a task that simply completes.
QCoro::Task<void> finish(std::exception_ptr error) {
    if (error) {
        std::rethrow_exception(error);
    }
    co_return;
}

// Runs a task to completion in the background; the test drives time meanwhile.
template <class T>
struct Started {
    // Both fields stay empty while the task is still waiting, so a test can assert that it has not
    // finished yet.
    std::optional<T> value;
    std::exception_ptr error;
};
template <class T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Started<T>> out) {
    // The shared pointer keeps the result holder alive for both the coroutine and the test,
    // whichever ends first. Errors are stored because nobody awaits this task.
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
}

class SecureSessionStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        appSessionStoreUnreadable().set(false);
        setLogSink([this](const QString &line) { logs.append(line); });
    }
    // The sink captures the fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { setLogSink(nullptr); }

    std::shared_ptr<SecureSessionStorage> make(std::shared_ptr<NativeSecureValues> chain = nullptr) {
        // `flag` stays null, so the storage uses the app-wide flag that the tests inspect. The old
        // store sits on the same preferences as the sign-out mark, so writing kKey to `prefs`
        // plants an old copy.
        SecureSessionStorage::Deps d;
        d.keychain = chain ? chain : keychain;
        d.legacy = std::make_shared<SharedPreferencesSessionStore>(prefs);
        d.prefs = prefs;
        d.timers = time;
        d.resumeListener = [this](std::function<void()> onResume) {
            resume = onResume;
            // Unregistering empties `resume`, so a non-empty `resume` means a listener is
            // registered at that moment.
            return std::function<void()>([this] { resume = nullptr; });
        };
        // `recoverError` is read at each call, so a test can change the outcome between two
        // retries of the same storage.
        d.recover = [this](QString stored) {
            recovered.append(stored);
            return finish(recoverError);
        };
        return std::make_shared<SecureSessionStorage>(kKey, std::move(d));
    }
    // Sets both sides of a lock: the keychain refuses access, and the protected-data question is
    // answered with no. The second answer is what starts the 30 s timer; a failed read alone would
    // leave only the resume path.
    void lock(bool locked) {
        keychain->setLocked(locked);
        keychain->setProtectedDataAnswer(!locked);
    }

    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<MemoryPrefsStore> prefs = std::make_shared<MemoryPrefsStore>();
    std::function<void()> resume;
    QStringList recovered;
    std::exception_ptr recoverError;
    QStringList logs;
};

TEST_F(SecureSessionStorageTest, TheOldCopyMovesIntoTheKeychainUnlessTheKeychainHoldsOne) {
    struct Case {
        const char *name;
        std::optional<QString> inKeychain;
        QString expected;
    };
    const Case cases[] = {{"empty keychain", std::nullopt, "old"}, {"keychain holds one", QString("current"), "current"}};
    for (const auto &c : cases) {
        // The stores are replaced before make() copies the pointers, so no case sees items left by
        // the one before.
        keychain = std::make_shared<test::FakeKeychain>();
        prefs = std::make_shared<MemoryPrefsStore>();
        test::await(prefs->setString(kKey, QStringLiteral("old")));
        if (c.inKeychain) {
            keychain->put(kKey, *c.inKeychain);
        }
        auto storage = make();
        test::await(storage->initialize());
        EXPECT_EQ(keychain->value(kKey).value_or(QString()), c.expected) << c.name;
        // The old copy goes in both cases, even where "current" won and "old" was never used.
        EXPECT_FALSE(prefs->getString(kKey)) << c.name;
        EXPECT_EQ(test::await(storage->accessToken()).value_or(QString()), c.expected) << c.name;
    }
}

TEST_F(SecureSessionStorageTest, AKeychainThatCannotBeWrittenKeepsTheOldCopyForTheNextStart) {
    test::await(prefs->setString(kKey, QStringLiteral("old")));
    lock(true);
    auto storage = make();
    // initialize() does not throw here: it catches the keychain error, raises the flag and returns
    // before the legacy remove.
    test::await(storage->initialize());
    EXPECT_EQ(prefs->getString(kKey).value_or(QString()), QLatin1String("old"));
    EXPECT_TRUE(appSessionStoreUnreadable().value());
}

TEST_F(SecureSessionStorageTest, ALockedKeychainAtStartMeansSignedOutWithTheFlagUntilItOpens) {
    keychain->put(kKey, QStringLiteral("stored"));
    lock(true);
    ProviderContainer container;
    std::vector<bool> seen;
    auto sub = container.listen<bool>(sessionStoreUnreadableProvider, [&](const bool &v) { seen.push_back(v); }, true);

    auto storage = make();
    EXPECT_FALSE(test::await(storage->hasAccessToken()));
    test::drainEvents();
    EXPECT_TRUE(appSessionStoreUnreadable().value());
    EXPECT_TRUE(container.read(sessionStoreUnreadableProvider));
    EXPECT_TRUE(storage->retryPending());
    EXPECT_TRUE(keychain->value(kKey));  // nothing deleted

    // The first read set a timer for 30 s; this check still finds the lock and sets the next for
    // 60 s. Unlocking triggers nothing by itself, so there is no recovery at 59 s and one at 60 s.
    time->advance(std::chrono::seconds(30));  // still locked: checks again in 30 s
    EXPECT_TRUE(recovered.isEmpty());
    EXPECT_TRUE(storage->retryPending());

    lock(false);
    time->advance(std::chrono::seconds(29));
    EXPECT_TRUE(recovered.isEmpty());
    time->advance(std::chrono::seconds(1));
    EXPECT_EQ(recovered, QStringList{QStringLiteral("stored")});
    EXPECT_FALSE(appSessionStoreUnreadable().value());
    test::drainEvents();
    EXPECT_FALSE(container.read(sessionStoreUnreadableProvider));
    // Only the two ends and the presence of a true are checked, so repeated values in between do
    // not matter.
    EXPECT_EQ(seen.front(), false);
    EXPECT_EQ(seen.back(), false);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), true) != seen.end());
}

TEST_F(SecureSessionStorageTest, AppResumeRetriesAtOnce) {
    keychain->put(kKey, QStringLiteral("stored"));
    lock(true);
    auto storage = make();
    EXPECT_FALSE(test::await(storage->accessToken()));
    ASSERT_TRUE(resume);
    lock(false);
    // No time passes in this test, so the 30 s timer cannot be what recovers the session.
    // retryNow() drops that timer, which is why nothing is pending afterwards.
    resume();
    test::drainEvents();
    EXPECT_EQ(recovered, QStringList{QStringLiteral("stored")});
    EXPECT_FALSE(appSessionStoreUnreadable().value());
    EXPECT_FALSE(storage->retryPending());
}

TEST_F(SecureSessionStorageTest, RecoveryBacksOffFrom30sTo600s) {
    keychain->put(kKey, QStringLiteral("stored"));
    lock(true);
    auto storage = make();
    EXPECT_FALSE(test::await(storage->accessToken()));
    recoverError = std::make_exception_ptr(AuthRetryableFetchException(QStringLiteral("offline")));
    lock(false);
    // These 30 s are the wait for the locked keychain, not part of the backoff. The recovery they
    // trigger is the first to fail and starts the delays below.
    time->advance(std::chrono::seconds(30));
    ASSERT_EQ(recovered.size(), 1);
    // Each delay doubles up to 480 s; the next would be 960 s and is cut to 600 s. The second 600
    // shows that the cap holds.
    const int delays[] = {30, 60, 120, 240, 480, 600, 600};
    for (int d : delays) {
        const auto before = recovered.size();
        // Stopping one second short and then adding that second pins each delay from both sides:
        // not earlier and not later.
        time->advance(std::chrono::seconds(d - 1));
        EXPECT_EQ(recovered.size(), before) << d;
        time->advance(std::chrono::seconds(1));
        EXPECT_EQ(recovered.size(), before + 1) << d;
    }
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("session: the stored session is not recovered yet"));
    }));
    EXPECT_TRUE(appSessionStoreUnreadable().value());

    // A refusal ends the retries and clears the flag.
    recoverError = std::make_exception_ptr(AuthApiException(QStringLiteral("no"), QStringLiteral("400")));
    // The last failure in the loop set another 600 s timer, and this fires it. The refusal also
    // resets the attempt count, so a later failure would start again at 30 s.
    time->advance(std::chrono::seconds(600));
    EXPECT_FALSE(appSessionStoreUnreadable().value());
    EXPECT_FALSE(storage->retryPending());
    EXPECT_EQ(storage->attempts(), 0);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const QString &l) { return l.startsWith(QLatin1String("session: the stored session was refused")); }));
}

TEST_F(SecureSessionStorageTest, ForgetAfterSignOutRetriesEvery200ms) {
    keychain->put(kKey, QStringLiteral("stored"));
    auto flaky = std::make_shared<FlakyKeychain>(keychain);
    // The first delete throws at 0 ms and the second works at 200 ms, so the task must still be
    // unfinished at 199 ms.
    flaky->failRemoves = 1;
    auto storage = make(flaky);
    auto out = std::make_shared<Started<bool>>();
    runInto(storage->forgetAfterSignOut(), out);
    test::drainEvents();
    EXPECT_FALSE(out->value);
    time->advance(std::chrono::milliseconds(199));
    EXPECT_FALSE(out->value);
    time->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(out->value);
    EXPECT_TRUE(*out->value);
    EXPECT_EQ(flaky->removes, 2);
    EXPECT_FALSE(keychain->value(kKey));
    EXPECT_FALSE(prefs->getString(QLatin1String(kSignedOutMarkKey)));
}

TEST_F(SecureSessionStorageTest, ASessionThatOutlivesTheSignOutIsNotSignedBackInAtTheNextStart) {
    keychain->put(kKey, QStringLiteral("stored"));
    auto flaky = std::make_shared<FlakyKeychain>(keychain);
    flaky->failRemoves = 2;
    flaky->ignoreRemoves = 1;  // the third delete "succeeds" but the item stays
    auto storage = make(flaky);
    auto out = std::make_shared<Started<bool>>();
    runInto(storage->forgetAfterSignOut(), out);
    // Three tries have two pauses between them: 2 x 200 ms = 400 ms.
    time->advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(out->value);
    EXPECT_FALSE(*out->value);
    EXPECT_EQ(flaky->removes, 3);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("auth: the stored session outlived the sign-out"));
    }));
    EXPECT_TRUE(keychain->value(kKey));

    // Next start, deletes still refused: signed out all the same.
    auto stillFlaky = std::make_shared<FlakyKeychain>(keychain);
    // Each read under the mark tries one delete, so accessToken() and readStored() use up one
    // each. With 1 here, the second read would really delete the item and drop the mark checked
    // below.
    stillFlaky->ignoreRemoves = 2;
    auto next = make(stillFlaky);
    EXPECT_FALSE(test::await(next->accessToken()));
    EXPECT_FALSE(test::await(next->readStored()));
    EXPECT_TRUE(prefs->getString(QLatin1String(kSignedOutMarkKey)));

    // The start after that deletes it for good and drops the mark.
    auto third = make();
    EXPECT_FALSE(test::await(third->accessToken()));
    EXPECT_FALSE(keychain->value(kKey));
    EXPECT_FALSE(prefs->getString(QLatin1String(kSignedOutMarkKey)));

    // A new sign-in is kept.
    test::await(prefs->setString(QLatin1String(kSignedOutMarkKey), QStringLiteral("1")));
    test::await(third->persistSession(QStringLiteral("fresh")));
    EXPECT_EQ(test::await(third->accessToken()).value_or(QString()), QLatin1String("fresh"));
}

TEST(AuthCallbackLinkTest, OnlyLinksThatFinishASignInCount) {
    // A code, tokens in the fragment or an error field make a link count; `state` alone does not.
    // The connect host and the path /connect, with or without a trailing slash, are excluded even
    // with a code, while the longer /connect/x counts. The upper-case link must get the same
    // answer as its lower-case twin.
    const std::pair<const char *, bool> cases[] = {
        {"vantery://auth-callback?code=abc", true},
        {"https://app.vantery.app/auth#access_token=x&refresh_token=y", true},
        {"vantery://auth-callback#error=access_denied", true},
        {"vantery://auth-callback?error_code=otp_expired", true},
        {"vantery://auth-callback?error_description=bad", true},
        {"vantery://connect?code=abc", false},
        {"VANTERY://CONNECT?code=abc", false},
        {"https://app.vantery.app/connect?code=abc", false},
        {"https://app.vantery.app/connect/?code=abc", false},
        {"https://app.vantery.app/connect/x?code=abc", true},
        {"vantery://auth-callback?state=1", false},
        {"https://app.vantery.app/org/1", false},
    };
    for (const auto &[link, expected] : cases) {
        EXPECT_EQ(isAuthCallbackLink(QUrl(QString::fromLatin1(link))), expected) << link;
    }
}

TEST(SessionKeyTest, TheKeyNamesTheFirstLabelOfTheBackendHost) {
    // Only the text before the first dot enters the key, so "abcd.example.co" contributes "abcd".
    EXPECT_EQ(SecureSessionStorage::sessionKeyFor(QUrl(QStringLiteral("https://abcd.example.co"))),
              QLatin1String("sb-abcd-auth-token"));
}

}  // namespace
}  // namespace vantery
