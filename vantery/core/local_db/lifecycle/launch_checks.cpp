/*
 * Wipes local copies this device should no longer hold: those of other users, leftovers, copies
 * set aside, and organisations whose membership was last confirmed too long ago. The provider at
 * the end gathers the inputs, arms the triggers and starts runChecks, which drives runSteps and,
 * as its last step, wipeExpired. A run and its triggers share one RunState; disposing the provider
 * ends it, and the steps look at it between waits. A timer, a return to the foreground or a change
 * in a watched input leads to a new run.
 */
#include "vantery/core/local_db/lifecycle/launch_checks.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/keychain/key_errors.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"
#include "vantery/core/local_db/lifecycle/database_quarantine.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/app_lifecycle.h"
#include "vantery/core/supabase/session_store_unreadable.h"

namespace vantery::local_db {

namespace {

// What one run shares with its triggers. A run that is no longer current stops at its next
// step; its triggers are gone with it.
struct RunState {
    bool current = true;
    // Set when the keys could not be read: the periodic rerun then does nothing and the retry
    // timer takes over. A resume can still start a new run.
    bool lockedKeys = false;
    std::unique_ptr<Timer> rerun;
    std::unique_ptr<Timer> retry;
    std::function<void()> stopListening;

    void end() {
        current = false;
        rerun.reset();
        retry.reset();
        if (stopListening) {
            // Emptied before it is called, so a second end() does not stop the listening twice.
            std::exchange(stopListening, {})();
        }
    }
};

struct RunInputs {
    std::shared_ptr<RunState> state;
    // A quit may destroy the container while the checks wait: each step looks first.
    QPointer<ProviderContainer> container;
    std::optional<QString> userId;
    std::shared_ptr<LocalDbLocation> location;
    std::shared_ptr<LocalDataWiper> wiper;
    NowFn clock;
    LaunchChecksTimers timers;
    // As it stood when the run started; the provider watches it, so a change brings a new run
    // instead of altering this one.
    bool serverReached = false;
};

// Microseconds since the epoch, the unit the stored times are compared in: 1,500 ms becomes
// 1,500,000.
qint64 micros(const QDateTime &t) { return t.toMSecsSinceEpoch() * 1000; }

// The earlier of the file's status-change and modification times; none without the file.
std::optional<qint64> fileTime(const QString &file) {
    const QFileInfo info(file);
    if (!info.exists()) {
        return std::nullopt;
    }
    QDateTime t = info.lastModified();
    const QDateTime changed = info.metadataChangeTime();
    // Where the file system gives no status-change time, the modification time stands alone.
    if (changed.isValid() && changed < t) {
        t = changed;
    }
    return micros(t);
}

// A NULL column, like any value that is not an integer, counts as no time at all.
std::optional<qint64> numberOf(const SqlValue &v) {
    if (const auto *n = std::get_if<qint64>(&v)) {
        return *n;
    }
    return std::nullopt;
}

// The container is used before the first wait and not after it, since it may be destroyed
// meanwhile; the shared pointer holds the database during the query.
QCoro::Task<std::optional<qint64>> confirmedAt(ProviderContainer &container, QString orgId) {
    std::shared_ptr<OrgDatabase> db = container.read(orgDbProvider(orgId));
    const SqlResultSet rs =
        co_await db->customSelect(QStringLiteral("SELECT membership_confirmed_at FROM sync_state LIMIT 1"));
    co_return rs.rows.empty() ? std::nullopt : numberOf(rs.rows.front().front());
}

QCoro::Task<void> wipeExpired(RunInputs in, QString userId) {
    // The expiry is in seconds. With a clock at 1,000 s and an expiry of 100 s the cutoff is
    // 900,000,000: a membership confirmed at 899 s is wiped, one at exactly 900 s stays.
    const qint64 cutoff = micros(in.clock().toUTC()) - qint64(kMembershipExpiry.count()) * 1'000'000;
    const QStringList orgIds = co_await in.location->orgIds(userId);
    if (orgIds.isEmpty() || !in.container) {
        co_return;
    }
    // Second-best evidence, by organisation. Without a user database it stays empty and the file
    // times decide.
    QHash<QString, std::optional<qint64>> fetched;
    if (std::shared_ptr<UserDatabase> userDb = in.container->read(userDbProvider)) {
        const SqlResultSet rs =
            co_await userDb->customSelect(QStringLiteral("SELECT org_id, fetched_at FROM memberships"));
        for (const auto &row : rs.rows) {
            fetched.insert(std::get<QString>(row.at(0)), numberOf(row.at(1)));
        }
    }
    for (const QString &orgId : orgIds) {
        if (!in.state->current || !in.container) {
            co_return;
        }
        std::optional<qint64> last;
        try {
            last = co_await confirmedAt(*in.container, orgId);
        } catch (const LocalDbClosed &) {
            continue;  // removed from this device already
        }
        // Three sources in order: the organisation's own confirmation time, the time its
        // membership was fetched, then the age of its file. A later one is asked when those before
        // it gave nothing.
        if (!last) {
            last = fetched.value(orgId);
        }
        if (!last) {
            last = fileTime(co_await in.location->orgDb(userId, orgId));
        }
        // With no time from any source the copy stays.
        if (last && *last < cutoff) {
            co_await in.wiper->wipeOrg(userId, orgId);
        }
    }
}

QCoro::Task<void> runSteps(RunInputs in) {
    // While nobody is signed in, the copy of a user whose session the service ended stays.
    std::optional<QString> keep = in.userId;
    if (!keep && in.container) {
        if (const std::optional<KeptSession> kept = keptSession(*in.container)) keep = kept->userId;
    }
    const QStringList users = co_await in.location->userIds();
    for (const QString &user : users) {
        // The user to keep was worked out for this run. If someone else signs in during a wait,
        // the run is no longer current, and going on could wipe the copy of the user now signed
        // in.
        if (!in.state->current || !in.container) {
            co_return;
        }
        // With nobody to keep, this holds for every user, so all copies go.
        if (user != keep) {
            co_await in.wiper->wipeUser(user);
        }
    }
    if (!in.state->current || !in.container) {
        co_return;
    }
    co_await in.wiper->wipeLeftovers(keep);
    // Signed out, the run ends here: a kept user's set-aside copies and organisations are not
    // judged by age.
    if (!in.userId || !in.container) {
        co_return;
    }
    // Copies the opener set aside long enough ago.
    std::shared_ptr<KeyStore> keys = in.container->read(keyStoreProvider);
    const LocalDataPaths paths = co_await in.location->paths();
    co_await wipeQuarantine(paths.userDir(*in.userId), *keys, in.clock());
    // Expiry judges by the device's clock alone: a clock set wrong, or a device that cannot
    // reach the server to confirm anything, would wipe copies still in use. It waits for the
    // backend's first answer since start, which also runs the checks again.
    if (in.serverReached && in.container) {
        co_await wipeExpired(in, *in.userId);
    }
}

// A failure is handled here and does not reach whoever awaits the report; the steps after it wait
// for the next run.
QCoro::Task<LaunchCheckReport> runChecks(RunInputs in) {
    try {
        co_await runSteps(in);
    } catch (const LocalDbKeysUnavailable &) {
        in.state->lockedKeys = true;
        // Once end() has run, nothing would clear a timer armed now.
        if (in.state->current) {
            // Weak, because the state owns the timer: a strong pointer in its callback would keep
            // both alive for good.
            std::weak_ptr<RunState> weak = in.state;
            QPointer<ProviderContainer> container = in.container;
            in.state->retry = in.timers(kLaunchChecksLockedRetry, [weak, container] {
                if (const auto s = weak.lock(); s && s->current && container) {
                    container->invalidate(localDataLaunchChecksProvider);
                }
            });
        }
    } catch (...) {
        logSafe(QStringLiteral("Local data launch checks stopped"), std::current_exception());
    }
    co_return LaunchCheckReport{};
}

QCoro::Task<LaunchCheckReport> finished() { co_return LaunchCheckReport{}; }

}  // namespace

const Provider<LaunchChecksTimers> launchChecksTimerProvider(
    QStringLiteral("launchChecksTimerProvider"),
    [](Ref &ref) {
        std::shared_ptr<TimerFactory> timers = ref.watch(timerFactoryProvider);
        // The returned function shares ownership of the factory, which thus lives as long as any
        // run holds the function.
        return LaunchChecksTimers([timers](std::chrono::milliseconds delay, std::function<void()> callback) {
            return timers->oneShot(delay, std::move(callback));
        });
    },
    ProviderLifetime::KeepAlive);

const Provider<AppLifecycleSource *> launchChecksLifecycleProvider(
    QStringLiteral("launchChecksLifecycleProvider"), [](Ref &) { return &appLifecycleSource(); },
    ProviderLifetime::KeepAlive);

const Provider<SharedTask<LaunchCheckReport>> localDataLaunchChecksProvider(
    QStringLiteral("localDataLaunchChecksProvider"),
    [](Ref &ref) {
        RunInputs in;
        in.userId = ref.watch(localDataUserIdProvider);
        in.location = ref.watch(localDbLocationProvider);
        in.wiper = ref.watch(localDataWiperProvider);
        in.clock = ref.watch(clockProvider);
        in.serverReached = ref.watch(serverReachedProvider)->state();
        // No triggers are armed on this path; a change in a watched value brings the next run.
        if (!in.userId && ref.watch(sessionStoreUnreadableProvider)) {
            // The saved session may still belong to someone: nothing is whose data to judge.
            return SharedTask<LaunchCheckReport>::start(finished());
        }
        in.container = &ref.container();
        // Read, not watched, so a change of timers does not restart the checks.
        in.timers = ref.read(launchChecksTimerProvider);
        in.state = std::make_shared<RunState>();
        const QDateTime started = in.clock();
        std::weak_ptr<RunState> weak = in.state;
        ProviderContainer *container = in.container;
        // Fires once; the run it brings about arms its own.
        in.state->rerun = in.timers(kLaunchChecksEvery, [weak, container] {
            if (const auto s = weak.lock(); s && s->current && !s->lockedKeys) {
                container->invalidate(localDataLaunchChecksProvider);
            }
        });
        if (AppLifecycleSource *lifecycle = ref.read(launchChecksLifecycleProvider)) {
            NowFn clock = in.clock;
            in.state->stopListening = lifecycle->listen([weak, container, clock, started](AppLifecycleState state) {
                const auto s = weak.lock();
                if (state != AppLifecycleState::resumed || !s || !s->current) {
                    return;
                }
                // Counted from the start of this run, not from the last resume, so switching back
                // and forth soon after it starts nothing. A clock set back gives a negative count
                // and no run either.
                if (started.secsTo(clock()) >= kLaunchChecksOnResumeAfter.count()) {
                    container->invalidate(localDataLaunchChecksProvider);
                }
            });
        }
        std::shared_ptr<RunState> state = in.state;
        // This strong pointer keeps the state, and with it the timers and the listener, alive
        // after runChecks has finished and dropped its inputs.
        ref.onDispose([state] { state->end(); });
        return SharedTask<LaunchCheckReport>::start(runChecks(std::move(in)));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
