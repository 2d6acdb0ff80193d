/*
 * Keeps the statuses of the people on screen and the user's own status settings up to date.
 * Interested parties register user ids with one shared controller, which gathers them into a
 * batch, fetches it on the next turn of the event loop and merges the answer into a single map.
 * Broadcasts, a rejoined channel and a timer for the next expected change lead back into the same
 * request path. The providers below give each user id its own view of that map and rebuild or
 * reset when the signed-in user changes. Asynchronous results check that their target still exists
 * before they touch it.
 */
#include "vantery/features/status/application/status_providers.h"

#include <QtCore/QTimer>

#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/org_event_channels.h"
#include "vantery/features/status/data/user_status_repository.h"

namespace vantery {

namespace {
// Limits for the timed refresh: never sooner than 15 s after an answer, and at the latest after 10
// minutes while a status change is expected.
constexpr std::chrono::milliseconds kMinRefresh{15'000};
constexpr std::chrono::milliseconds kMaxRefresh{600'000};
}  // namespace

UserStatusesController::UserStatusesController(Deps deps) : _d(std::move(deps)) {}
UserStatusesController::~UserStatusesController() = default;

void UserStatusesController::publish(StatusMap map) { setState(std::move(map)); }

// Runs at the start and after each change of user or organisation. A new user empties the cache; a
// new organisation keeps the map and the wanted ids and only renews the subscriptions and the
// data. Each run starts from scratch, so running twice for one switch is harmless.
void UserStatusesController::rebuild(ProviderContainer &container, std::optional<QString> userId,
                                     std::optional<QString> orgId) {
    if (userId != _userId) {
        _userId = userId;
        // Marks reads still in flight as belonging to the previous user; flush() compares this
        // number and drops their answers.
        ++_generation;
        _wanted.clear();
        _pending.clear();
        publish({});
    }
    // The old timer and subscriptions go first, so nothing of the previous organisation can
    // trigger a read. The next successful flush() sets a new timer.
    _refresh.reset();
    _refreshDelay.reset();
    _subscriptions.clear();
    if (!userId) {
        publish({});
        return;
    }
    QPointer<UserStatusesController> self(this);
    // Takes two subscriptions for each channel: the first has an empty callback and only holds the
    // provider, the second receives the events. The first comes first so that the channel is
    // already held when it is read.
    auto follow = [&](const Provider<std::shared_ptr<ChannelEvents>> &provider) {
        _subscriptions.push_back(
            container.listen<std::shared_ptr<ChannelEvents>>(provider, [](const std::shared_ptr<ChannelEvents> &) {}));
        _subscriptions.push_back(container.read(provider)->listen([self](const FeedEvent &event) {
            if (self) {
                self->onEvent(event);
            }
        }));
    };
    if (orgId) {
        follow(orgEventsProvider(*orgId));
    }
    follow(userEventsProvider(*userId));
    // The user's own status is always wanted, even if no widget has asked for it.
    _wanted.insert(*userId);
    request(QStringList(_wanted.cbegin(), _wanted.cend()));
    publish(state());
}

// A broadcast serves only as a hint: the user id is taken from it and the status itself is fetched
// again. People nobody asked about are ignored. When the channel is ready, everything wanted is
// read, since broadcasts may have been missed in between.
void UserStatusesController::onEvent(const FeedEvent &event) {
    if (const auto *b = std::get_if<FeedBroadcast>(&event)) {
        const QJsonValue id = b->payload.value(QLatin1String("user_id"));
        if (b->event == QLatin1String("status") && id.isString() && _wanted.contains(id.toString())) {
            request({id.toString()});
        }
    } else if (std::holds_alternative<FeedReady>(event)) {
        request(QStringList(_wanted.cbegin(), _wanted.cend()));
    }
}

// Only new ids lead to a request: with "a" already wanted, want({"a", "b"}) fetches "b" alone.
// Empty ids are skipped, and so is everything while signed out. Ids stay wanted until the user
// changes.
void UserStatusesController::want(const QStringList &ids) {
    if (!_userId) {
        return;
    }
    QStringList added;
    for (const QString &id : ids) {
        if (!id.isEmpty() && !_wanted.contains(id)) {
            _wanted.insert(id);
            added.append(id);
        }
    }
    request(added);
}

// Collects ids until control returns to the event loop, so twenty rows that each ask for one
// person cause one read of twenty ids. The set removes duplicates. Unlike want(), it also fetches
// ids that are already known.
void UserStatusesController::request(const QStringList &ids) {
    for (const QString &id : ids) {
        _pending.insert(id);
    }
    if (_scheduled || _pending.isEmpty()) {
        return;
    }
    _scheduled = true;
    QPointer<UserStatusesController> self(this);
    // With this as the context object, the call is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [self] {
        auto flushing = flush(self);
        Q_UNUSED(flushing);
    });
}

// Static with a QPointer, because the controller may be destroyed during the await; self has to be
// tested again before each use after it.
QCoro::Task<void> UserStatusesController::flush(QPointer<UserStatusesController> self) {
    if (!self) {
        co_return;
    }
    // Cleared ahead of the early returns and the await; otherwise request() would take the batch
    // as still scheduled and never start another.
    self->_scheduled = false;
    if (!self->mounted() || self->_pending.isEmpty()) {
        co_return;
    }
    // Example: a read starts under generation 1, another user signs in and rebuild() makes it 2;
    // the answer then fails the comparison below and cannot enter the new user's map.
    const int generation = self->_generation;
    const QStringList ids(self->_pending.cbegin(), self->_pending.cend());
    // Emptied before the await, so ids that arrive during the read form the next batch and are not
    // lost.
    self->_pending.clear();
    std::shared_ptr<UserStatusRepository> repo = self->_d.repository();
    StatusMap answer;
    try {
        auto reading = repo->fetchStatuses(ids);
        answer = co_await std::move(reading);
    } catch (...) {
        // A failed read keeps the statuses known so far and leaves a running timer alone. The ids
        // are not queued again here; a later event or the timer asks for them.
        logSafe(QStringLiteral("status: statuses not readable"), std::current_exception());
        co_return;
    }
    if (!self || !self->mounted() || generation != self->_generation) {
        co_return;
    }
    // Taken after the await, so changes published by another read in the meantime are kept.
    StatusMap next = self->state();
    for (const QString &id : ids) {
        if (const auto it = answer.constFind(id); it != answer.cend()) {
            next.insert(id, *it);
        } else {
            // An id that was asked for but is missing from the answer has no status now, so its
            // old entry must go. Ids outside this batch are left untouched.
            next.remove(id);
        }
    }
    self->publish(std::move(next));
    self->schedule();
}

// Sets one timer for the earliest change expected in the whole map, replacing the previous one.
// Statuses without such a time are passed over, and if none has one, no timer runs.
void UserStatusesController::schedule() {
    _refresh.reset();
    _refreshDelay.reset();
    std::optional<QDateTime> earliest;
    for (const UserStatus &s : state()) {
        if (s.nextChangeAt && (!earliest || *s.nextChangeAt < *earliest)) {
            earliest = s.nextChangeAt;
        }
    }
    if (!earliest) {
        return;
    }
    // The extra second places the read after the change. A change in 5 s gives 6 s, raised to 15
    // s; one in 2 minutes gives 121 s; one in 3 hours is cut to 600 s and the timer is then set
    // anew. A time already past also gives 15 s, which prevents a tight loop of reads.
    const auto delay = std::clamp(std::chrono::milliseconds(_d.now().msecsTo(*earliest)) + std::chrono::seconds(1),
                                  kMinRefresh, kMaxRefresh);
    _refreshDelay = delay;
    QPointer<UserStatusesController> self(this);
    _refresh = _d.timers->oneShot(delay, [self] {
        if (!self) {
            return;
        }
        // Moved out of the member so that the timer is not destroyed while its own callback is
        // running.
        std::unique_ptr<Timer> fired = std::move(self->_refresh);
        self->_refreshDelay.reset();
        if (self->mounted()) {
            self->request(QStringList(self->_wanted.cbegin(), self->_wanted.cend()));
        }
        // Passes the fired timer to the next turn of the event loop, where it can be deleted after
        // this callback has returned.
        QTimer::singleShot(0, [t = std::shared_ptr<Timer>(std::move(fired))] {});
    });
}

// A failure becomes the state instead of an exception, so callers can drop the task.
QCoro::Task<void> MyStatusSettingsController::reload() {
    QPointer<MyStatusSettingsController> self(this);
    // The local copy keeps the repository alive through the await, even if the controller that
    // owns the member is destroyed.
    auto repo = _repo;
    AsyncValue<MyStatusSettings> result;
    try {
        auto reading = repo->fetchMySettings();
        result = AsyncValue<MyStatusSettings>::data(co_await std::move(reading));
    } catch (...) {
        result = AsyncValue<MyStatusSettings>::failure(std::current_exception());
    }
    if (self && self->mounted()) {
        self->setState(std::move(result));
    }
}

// Connects a settings controller to the user's channel. The subscription is stored in the
// controller, and the callback holds the controller weakly, so neither keeps the other alive.
struct StatusAccess {
    static void follow(MyStatusSettingsController &c, ChannelEvents &events) {
        QPointer<MyStatusSettingsController> self(&c);
        c._events = events.listen([self](const FeedEvent &event) {
            const auto *b = std::get_if<FeedBroadcast>(&event);
            // The channel joined again (the server is back): a read that failed meanwhile, or a
            // change broadcast while away, is read now.
            const bool back = std::holds_alternative<FeedReady>(event);
            if (self && ((b && b->event == QLatin1String("status")) || back)) {
                auto reloading = self->reload();
                Q_UNUSED(reloading);
            }
        });
    }
};

// Refreshes both views after a write without waiting for the broadcast: the own status goes
// through the shared cache, and the settings are loaded anew. When signed out, only the settings
// are invalidated.
void StatusActions::changed() {
    if (const auto userId = _container->read(currentUserIdProvider)) {
        _container->read(userStatusesProvider)->request({*userId});
    }
    _container->invalidate(myStatusSettingsProvider);
}

QCoro::Task<void> StatusActions::setStatus(std::optional<ManualAvailability> availability, std::optional<QString> text,
                                           std::optional<QString> emoji, std::optional<QDateTime> clearsAt) {
    auto repo = _container->read(userStatusRepositoryProvider);
    // If the repository throws, the exception goes on to whoever awaits this task and changed() is
    // skipped. The other writing actions below work the same way.
    co_await repo->setStatus(availability, text, emoji, clearsAt);
    changed();
}

// Clearing is a write with all four values empty.
QCoro::Task<void> StatusActions::clearStatus() {
    co_await setStatus(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// An empty time ends the pause, which is how resume() uses it.
QCoro::Task<void> StatusActions::pause(std::optional<QDateTime> until) {
    auto repo = _container->read(userStatusRepositoryProvider);
    co_await repo->setDnd(until);
    changed();
}

QCoro::Task<void> StatusActions::resume() { co_await pause(std::nullopt); }

QCoro::Task<void> StatusActions::setFollowHours(bool value) {
    auto repo = _container->read(userStatusRepositoryProvider);
    // Passes nothing for the second setting, so this call states only whether the hours are
    // followed; markPromptShown() is the one that sets it.
    co_await repo->setDndSettings(value, std::nullopt);
    changed();
}

QCoro::Task<void> StatusActions::markPromptShown(std::optional<bool> followHours) {
    auto repo = _container->read(userStatusRepositoryProvider);
    co_await repo->setDndSettings(followHours, true);
    changed();
}

// One controller for the whole container. Timers and clock are watched, so replacing either builds
// a new controller, while user and organisation are only listened to.
const Provider<std::shared_ptr<UserStatusesController>> userStatusesProvider(
    QStringLiteral("userStatusesProvider"),
    [](Ref &ref) {
        ProviderContainer *container = &ref.container();
        UserStatusesController::Deps d;
        // Looked up at each read, so the controller uses the repository that is current at that
        // time.
        d.repository = [container] { return container->read(userStatusRepositoryProvider); };
        d.timers = ref.watch(timerFactoryProvider);
        d.now = ref.watch(clockProvider);
        auto controller = std::make_shared<UserStatusesController>(std::move(d));
        QPointer<UserStatusesController> guard(controller.get());
        auto rerun = [guard, container] {
            if (guard) {
                guard->rebuild(*container, container->read(currentUserIdProvider),
                               container->read(currentOrgIdProvider));
            }
        };
        // The cache outlives changes of user and organisation; only its build runs again.
        ref.listen<std::optional<QString>>(currentUserIdProvider, [rerun](const std::optional<QString> &) { rerun(); });
        ref.listen<std::optional<QString>>(currentOrgIdProvider, [rerun](const std::optional<QString> &) { rerun(); });
        // The first build waits until this function has returned, because rebuild() reads other
        // providers and publishes state.
        QTimer::singleShot(0, controller.get(), rerun);
        return controller;
    },
    ProviderLifetime::KeepAlive);

// One entry per user id, a narrow view of the shared map, so that a widget can follow one person.
// It starts with what the cache already knows, or with none.
const ProviderFamily<std::shared_ptr<UserStatusEntry>, QString> userStatusProvider(
    QStringLiteral("userStatusProvider"), [](Ref &ref, const QString &userId) {
        auto entry = std::make_shared<UserStatusEntry>();
        std::shared_ptr<UserStatusesController> cache = ref.read(userStatusesProvider);
        entry->set(cache->state().contains(userId) ? std::optional<UserStatus>(cache->state().value(userId))
                                                   : std::nullopt);
        QPointer<UserStatusEntry> guard(entry.get());
        QPointer<UserStatusesController> source(cache.get());
        // Every change of the map arrives here, and the entry picks out its own id. The entry is
        // the context object, so the connection ends with it.
        QObject::connect(cache.get(), &ControllerBase::changed, entry.get(), [guard, source, userId] {
            if (guard && source) {
                const StatusMap &map = source->state();
                guard->set(map.contains(userId) ? std::optional<UserStatus>(map.value(userId)) : std::nullopt);
            }
        });
        // Registering the id waits until the entry is built; one dropped before then asks for
        // nothing.
        QTimer::singleShot(0, entry.get(), [guard, source, userId] {
            if (guard && guard->mounted() && source) {
                source->want({userId});
            }
        });
        return entry;
    });

// Goes through the same entry as any other person, so the own status comes from the shared cache
// and costs no separate read.
const Provider<std::optional<UserStatus>> myStatusProvider(QStringLiteral("myStatusProvider"),
                                                           [](Ref &ref) -> std::optional<UserStatus> {
                                                               const auto userId = ref.watch(currentUserIdProvider);
                                                               if (!userId) {
                                                                   return std::nullopt;
                                                               }
                                                               return ref.watch(userStatusProvider(*userId))->state();
                                                           });

const Provider<std::shared_ptr<MyStatusSettingsController>> myStatusSettingsProvider(
    QStringLiteral("myStatusSettingsProvider"), [](Ref &ref) {
        const auto userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            // Signed out, the controller has no repository and gets an empty value straight away.
            // It is neither connected to a channel nor loaded, since reload() would use the null
            // repository.
            auto c = std::make_shared<MyStatusSettingsController>(nullptr);
            c->setValue({});
            return c;
        }
        auto controller = std::make_shared<MyStatusSettingsController>(ref.watch(userStatusRepositoryProvider));
        // Connected before the first load, so a change broadcast during that load triggers another
        // one.
        StatusAccess::follow(*controller, *ref.watch(userEventsProvider(*userId)));
        QPointer<MyStatusSettingsController> guard(controller.get());
        QTimer::singleShot(0, controller.get(), [guard] {
            if (guard) {
                auto loading = guard->reload();
                Q_UNUSED(loading);
            }
        });
        return controller;
    });

const Provider<std::shared_ptr<StatusActions>> statusActionsProvider(
    QStringLiteral("statusActionsProvider"), [](Ref &ref) { return std::make_shared<StatusActions>(&ref.container()); },
    ProviderLifetime::KeepAlive);

// Yields a function instead of a plain bool because the answer can change with the clock alone: a
// pause may run out without any new status. Each call tests the status captured here against the
// time of that call.
const Provider<std::function<bool()>> myDndActiveProvider(
    QStringLiteral("myDndActiveProvider"),
    [](Ref &ref) -> std::function<bool()> {
        const auto userId = ref.watch(currentUserIdProvider);
        if (!userId) {
            return [] { return false; };
        }
        const std::optional<UserStatus> status = ref.watch(userStatusProvider(*userId))->state();
        NowFn now = ref.watch(clockProvider);
        return [status, now] { return dndOnAt(status, now()); };
    },
    ProviderLifetime::KeepAlive);

// Loads once for each call id. A failed read is logged and published as an empty list, so the
// listener sees nobody paused rather than an error.
const ProviderFamily<std::shared_ptr<PausedCalleesController>, QString> pausedCalleesProvider(
    QStringLiteral("pausedCalleesProvider"), [](Ref &ref, const QString &callId) {
        auto controller = std::make_shared<PausedCalleesController>();
        std::shared_ptr<UserStatusRepository> repo = ref.watch(userStatusRepositoryProvider);
        QPointer<PausedCalleesController> guard(controller.get());
        // Captures nothing and takes all it needs as parameters: a coroutine's captures live in
        // the lambda object, which may be gone after the await, while parameters are kept in the
        // coroutine frame.
        auto load = [](QPointer<PausedCalleesController> guard, std::shared_ptr<UserStatusRepository> repo,
                       QString callId) -> QCoro::Task<void> {
            QStringList ids;
            try {
                auto reading = repo->pausedCallees(callId);
                ids = co_await std::move(reading);
            } catch (...) {
                logSafe(QStringLiteral("status: paused callees of ") + callId + QStringLiteral(" not readable"),
                        std::current_exception());
            }
            if (guard && guard->mounted()) {
                guard->set(AsyncValue<QStringList>::data(ids));
            }
        };
        QTimer::singleShot(0, controller.get(), [load, guard, repo, callId] {
            auto loading = load(guard, repo, callId);
            Q_UNUSED(loading);
        });
        return controller;
    });

}  // namespace vantery
