/*
 * Deletes a user's local data around sign-out and user changes. A hook run before sign-out wipes
 * the current user while holding the databases closed, and a listener on the user id wipes the
 * user who was left. The two meet in a hash of one pending event per user: the hook adds an event,
 * and the listener takes and sets it, which ends the hold. A user who left without a pending event
 * but has a kept session is spared until the next sign-in.
 */
#include "vantery/core/local_db/wipe/sign_out_wipe.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/shared_task.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/local_db/wipe/local_data_wiper.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

namespace {

using Signal = std::shared_ptr<OneShotEvent>;

// Both events are taken by value because nobody awaits this task: its own frame must keep them
// alive. If the limit passes first, it goes on waiting until `from` is set, and by then setting
// `to` again wakes nobody.
QCoro::Task<void> relay(Signal from, Signal to) {
    co_await from->wait();
    to->set();
}

// Ends when `signal` is set or `limit` has passed, whichever comes first.
QCoro::Task<void> signalOrLimit(Signal signal, std::shared_ptr<TimerFactory> timers, std::chrono::milliseconds limit) {
    auto ended = std::make_shared<OneShotEvent>();
    std::unique_ptr<Timer> timer = timers->oneShot(limit, [ended] { ended->set(); });
    relay(signal, ended);
    co_await ended->wait();
}

// Started without being awaited, so a failure has to end here in the log; no caller could catch
// it.
QCoro::Task<void> wipeLogged(std::shared_ptr<LocalDataWiper> wiper, QString userId) {
    try {
        co_await wiper->wipeUser(userId);
    } catch (...) {
        logSafe(QStringLiteral("local data: the wipe failed"), std::current_exception());
    }
}

class SignOutWipe final {
public:
    explicit SignOutWipe(ProviderContainer &container) : _container(&container) {}
    ~SignOutWipe() { completeAll(); }

    void userChanged(const std::optional<QString> &next) {
        const std::optional<QString> previous = std::exchange(_user, next);
        if (previous == next) {
            return;
        }
        const std::optional<KeptSession> kept = keptSession(*_container);
        // Example: A is kept and nobody is signed in. If B signs in, A is wiped; if A signs in,
        // nothing is. Either way the kept record is forgotten. When the kept user is also
        // `previous`, the wipe at the end covers it, so it is not started twice here.
        if (next && kept) {
            // Someone signs in: the same user gets the kept copy back; for anyone else it goes.
            if (kept->userId != *next && kept->userId != previous) {
                wipeLogged(_container->read(localDataWiperProvider), kept->userId);
            }
            forgetLogged(_container->read(prefsStoreProvider));
        }
        if (!previous) {
            return;
        }
        // take() gives a null pointer when the sign-out hook left no event for this user.
        Signal pending = _pending.take(*previous);
        if (pending) {
            pending->set();
        } else if (!next && kept && kept->userId == *previous) {
            return;  // the service ended the session, not the user: the copy waits for a sign-in
        }
        wipeLogged(_container->read(localDataWiperProvider), *previous);
    }

    static QCoro::Task<void> forgetLogged(std::shared_ptr<PrefsStore> prefs) {
        if (!prefs) co_return;
        try {
            co_await forgetKeptSession(*prefs);
        } catch (...) {
            logSafe(QStringLiteral("local data: the kept session could not be forgotten"), std::current_exception());
        }
    }

    // Unlike wipeLogged, this lets a failed wipe reach whoever awaits the hook.
    static QCoro::Task<void> wipeOnSignOut(std::weak_ptr<SignOutWipe> weak) {
        const auto self = weak.lock();
        if (!self) {
            co_return;
        }
        ProviderContainer &container = *self->_container;
        const std::optional<QString> user = container.read(localDataUserIdProvider);
        if (!user) {
            co_return;
        }
        // A repeated sign-out of the same user ends the earlier hold first; the insert below would
        // replace its event, leaving that hold to run to its limit.
        if (Signal earlier = self->_pending.take(*user)) {
            earlier->set();
        }
        auto signal = std::make_shared<OneShotEvent>();
        self->_pending.insert(*user, signal);
        std::shared_ptr<TimerFactory> timers = container.read(timerFactoryProvider);
        // The hold is placed before the wipe starts, so the databases are already kept closed
        // while files go.
        container.read(localDatabasesProvider)->holdClosed(*user, signalOrLimit(signal, timers, kSignOutHold));
        std::shared_ptr<LocalDataWiper> wiper = container.read(localDataWiperProvider);
        co_await wiper->wipeUser(*user);
    }

    void completeAll() {
        // The hash is emptied before the first event is set, so nothing woken by it can change
        // what the loop walks, and a second call finds nothing to do.
        for (const Signal &signal : std::exchange(_pending, {})) {
            signal->set();
        }
    }

private:
    ProviderContainer *_container;
    std::optional<QString> _user;
    QHash<QString, Signal> _pending;
};

}  // namespace

// The default registrar drops the hook and returns a remover that does nothing, so the caller can
// always call the remover.
const Provider<SignOutHookRegistrar> localDataSignOutHooksProvider(
    QStringLiteral("localDataSignOutHooksProvider"),
    [](Ref &) {
        return SignOutHookRegistrar([](std::function<QCoro::Task<void>()>) { return std::function<void()>([] {}); });
    },
    ProviderLifetime::KeepAlive);

const Provider<bool> wipeHooksProvider(
    QStringLiteral("wipeHooksProvider"),
    [](Ref &ref) {
        // The registry's switch of an organisation to memory-only mode deletes its files
        // through the wiper too, carrying its queued writes and drafts into memory.
        ProviderContainer *container = &ref.container();
        ref.watch(localDatabasesProvider)->setDeleteOrgFiles([container](QString userId, QString orgId) {
            return moveOrgIntoMemory(*container, std::move(userId), std::move(orgId));
        });
        auto wipe = std::make_shared<SignOutWipe>(ref.container());
        // The registered hook holds only a weak pointer: it does not keep the object alive, and
        // does nothing once it is gone.
        std::weak_ptr<SignOutWipe> weak = wipe;
        std::function<void()> unregister =
            ref.read(localDataSignOutHooksProvider)([weak] { return SignOutWipe::wipeOnSignOut(weak); });
        // Records the starting user, so that the first change has the right `previous`; a session
        // kept for someone else is dealt with here too.
        wipe->userChanged(ref.read(localDataUserIdProvider));
        ref.listen<std::optional<QString>>(localDataUserIdProvider,
                                           [wipe](const std::optional<QString> &user) { wipe->userChanged(user); });
        // The hook is removed first, so no new sign-out can add an event after the pending ones
        // are completed.
        ref.onDispose([wipe, unregister] {
            unregister();
            wipe->completeAll();
        });
        return true;
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
