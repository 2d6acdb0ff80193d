/*
 * Builds the providers behind the schedule screens and the controller that keeps their data
 * current. The controller holds one LiveSchedule, which joins three repository watches (schedules,
 * holidays in a date window, unsynced rows) and publishes a combined ScheduleData. Each result
 * names the LiveSchedule that sent it, so the controller can drop late results from one it no
 * longer holds. Writes go straight to the repository and leave the controller's state alone; their
 * effect shows when a watch reports it. ScheduleController::start must run first, since it fills
 * the fields the other methods test.
 */
#include "vantery/features/schedule/application/schedule_state.h"

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/schedule/application/schedule_texts.h"
#include "vantery/features/schedule/data/schedule_rows_remote.h"

namespace vantery::schedule {

const Provider<std::optional<SchedulePermissions>> schedulePermissionsProvider(
    QStringLiteral("schedulePermissionsProvider"), [](Ref &ref) -> std::optional<SchedulePermissions> {
        // Both values are watched before the test, so a change in either recomputes the
        // permissions even while the other is missing.
        const std::optional<OrgMembership> membership = ref.watch(currentOrgProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!membership || !userId) return std::nullopt;
        return SchedulePermissions{*userId, membership->role};
    });

const Provider<std::shared_ptr<ScheduleRepository>> scheduleRepositoryProvider(
    QStringLiteral("scheduleRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ScheduleRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (orgId) {
            // A reopened database makes a new repository.
            (void)ref.watch(local_db::orgDbProvider(*orgId));
        }
        const NowFn now = ref.watch(clockProvider);
        // The closures below run after this build has ended, so they keep the container and not
        // `ref`, and look up their value on each call. The user id is therefore the one current at
        // the time of the call. The container must outlive the repository.
        ProviderContainer *container = &ref.container();
        LocalScheduleRepositoryDeps deps;
        deps.orgId = orgId;
        deps.database = [container](const QString &id) { return container->read(local_db::orgDbProvider(id)); };
        deps.outbox = [container](const QString &id) { return container->read(outbox::outboxProvider(id)); };
        deps.userId = [container] { return container->read(currentUserIdProvider); };
        deps.remote = [container] { return container->read(scheduleRowsRemoteProvider); };
        deps.now = now;
        return std::make_shared<LocalScheduleRepository>(std::move(deps));
    });

// One live copy of the organisation's schedule for a window of dates; dropped whole when the
// controller rebuilds, and silent once cancelled.
class LiveSchedule {
public:
    using Publish = std::function<void(const LiveSchedule *, ScheduleData)>;
    using Fail = std::function<void(const LiveSchedule *, std::exception_ptr)>;

    LiveSchedule(std::shared_ptr<ScheduleRepository> repo, QString orgId, DateWindow window, Publish publish, Fail fail)
        : _repo(std::move(repo)),
          _orgId(std::move(orgId)),
          _window(window),
          _publish(std::move(publish)),
          _fail(std::move(fail)) {}

    // The watches may deliver in any order. Their callbacks capture a bare `this`, so the handles
    // are members and go away with this object.
    void start() {
        _schedules = _repo->watchSchedules(
            _orgId, [this](const std::vector<WorkSchedule> &rows) { update([&] { _latestSchedules = rows; }); },
            [this](std::exception_ptr e) { failed(e); });
        _unsynced = _repo->watchUnsynced(
            _orgId, [this](const UnsyncedRows &rows) { update([&] { _latestUnsynced = rows; }); },
            [this](std::exception_ptr e) { failed(e); });
        watchHolidays(_window);
    }

    // Until the new holidays arrive, published data keeps the old rows with the old window. After
    // cancel() nothing may be watched again, because nobody would release it.
    void moveWindow(DateWindow window) {
        if (!_cancelled) watchHolidays(window);
    }

    void cancel() {
        // The flag is set before the handles are released, so a callback that still fires finds it
        // and does nothing. A second call changes nothing, which matters because both the dispose
        // hook and the controller's destructor may cancel.
        _cancelled = true;
        _schedules.reset();
        _unsynced.reset();
        _holidays.reset();
    }

private:
    void watchHolidays(DateWindow window) {
        // The old watch goes first, so rows of the previous window cannot overwrite those of the
        // new one.
        _holidays.reset();
        _holidays = _repo->watchHolidays(
            _orgId, window.from, window.until,
            [this, window](const std::vector<Holiday> &rows) {
                // Rows and window are stored together, so `_window` describes the holidays held
                // and not the ones asked for. If the window moves from March to June and a
                // schedule changes before June's rows arrive, March's holidays go out labelled
                // March.
                update([&] {
                    _latestHolidays = rows;
                    _window = window;
                });
            },
            [this](std::exception_ptr e) { failed(e); });
    }

    // Stores one part, then publishes all three if each has arrived. With schedules and unsynced
    // rows in but no holidays yet, nothing goes out; the first holiday delivery then publishes the
    // lot. An empty list counts as arrived, since the test is on the optional and not on its
    // content.
    template <class Change>
    void update(Change change) {
        if (_cancelled) return;
        change();
        if (!_latestSchedules || !_latestHolidays || !_latestUnsynced) return;
        _publish(this, ScheduleData{*_latestSchedules, *_latestHolidays, _window, *_latestUnsynced});
    }

    // The parts already received stay in place, so a later delivery from any watch can still
    // publish.
    void failed(std::exception_ptr error) {
        if (_cancelled) return;
        _fail(this, error);
    }

    std::shared_ptr<ScheduleRepository> _repo;
    QString _orgId;
    DateWindow _window;
    Publish _publish;
    Fail _fail;
    std::optional<std::vector<WorkSchedule>> _latestSchedules;
    std::optional<std::vector<Holiday>> _latestHolidays;
    std::optional<UnsyncedRows> _latestUnsynced;
    ScheduleWatch _schedules;
    ScheduleWatch _unsynced;
    ScheduleWatch _holidays;
    bool _cancelled = false;
};

ScheduleController::ScheduleController() = default;

ScheduleController::~ScheduleController() {
    if (_live) _live->cancel();
}

void ScheduleController::start(const std::shared_ptr<ScheduleController> &self, Ref &ref) {
    self->_container = &ref.container();
    self->_orgId = ref.watch(currentOrgIdProvider);
    self->_userId = ref.watch(currentUserIdProvider);
    const NowFn now = ref.watch(clockProvider);
    // The clock provider may hold an empty function; the system time stands in for it.
    const QDateTime today = now ? now() : systemNow();
    const DateWindow window = DateWindow::around(today, today);
    if (!self->_orgId || !self->_userId) {
        // Empty data, not a loading state, is shown here. `_repository` and `_live` stay null, so
        // writes throw and showRange() does nothing.
        self->setState(AsyncValue<ScheduleData>::data(ScheduleData{{}, {}, window, {}}));
        return;
    }
    self->_repository = ref.watch(scheduleRepositoryProvider);
    // The controller owns the LiveSchedule that stores these callbacks; a shared pointer in them
    // would make a cycle and neither would be freed. The guard turns null once the controller is
    // destroyed.
    QPointer<ScheduleController> guard(self.get());
    auto live = std::make_shared<LiveSchedule>(
        self->_repository, *self->_orgId, window,
        [guard](const LiveSchedule *from, ScheduleData data) {
            if (guard) guard->emitData(from, std::move(data));
        },
        [guard](const LiveSchedule *from, std::exception_ptr error) {
            if (guard) guard->failFirst(from, error);
        });
    // Must be set before live->start(): emitData() and failFirst() compare the sender with
    // `_live`, so anything delivered during start() would otherwise be dropped.
    self->_live = live;
    std::weak_ptr<LiveSchedule> weak = live;
    ref.onDispose([weak] {
        if (auto l = weak.lock()) l->cancel();
    });
    live->start();
}

void ScheduleController::emitData(const LiveSchedule *live, ScheduleData data) {
    if (!_live || _live.get() != live) return;
    setState(AsyncValue<ScheduleData>::data(std::move(data)));
}

// An error becomes the state only while there is no data to show. Once there is a value, it stays
// on screen and the error is just logged.
void ScheduleController::failFirst(const LiveSchedule *live, std::exception_ptr error) {
    if (!_live || _live.get() != live) return;
    if (!state().value) {
        setState(AsyncValue<ScheduleData>::failure(error));
        return;
    }
    logSafe(QStringLiteral("schedule: reading the device copy failed"), error);
}

void ScheduleController::showRange(const QDateTime &first, const QDateTime &last) {
    if (!_orgId || !_live || !state().value) return;
    // The comparison uses the window of the published data, which changes only when the holidays
    // for a new window have arrived.
    if (state().value->window.contains(first, last)) return;
    _live->moveWindow(DateWindow::around(first, last));
}

// Does nothing until a first value exists. The pulled rows are not returned here; they reach the
// state through the watches.
QCoro::Task<void> ScheduleController::reload() {
    if (!_orgId || !state().value || !_container) co_return;
    std::shared_ptr<sync::SyncEngine> engine = _container->read(sync::syncEngineProvider(*_orgId));
    if (!engine) co_return;
    auto pull = engine->pullNow(QStringLiteral("schedule"));
    co_await std::move(pull);
}

// Null when start() found no organisation or no user. The writes below are coroutines, so this
// exception reaches their caller through the awaited task.
std::shared_ptr<ScheduleRepository> ScheduleController::repository() const {
    if (!_repository) std::rethrow_exception(scheduleNotAllowed());
    return _repository;
}

QCoro::Task<WorkSchedule> ScheduleController::createSchedule(ScheduleDraft draft) {
    // The local pointer keeps the store alive while the write is suspended, even if the controller
    // is replaced meanwhile. No member is touched after the await, here or in the writes below;
    // keep it so, as the controller may be gone by then.
    auto repo = repository();
    if (!_orgId) std::rethrow_exception(scheduleNotAllowed());
    auto task = repo->createSchedule(*_orgId, std::move(draft));
    WorkSchedule made = co_await std::move(task);
    co_return made;
}

QCoro::Task<WorkSchedule> ScheduleController::updateSchedule(QString id, ScheduleDraft draft) {
    auto repo = repository();
    auto task = repo->updateSchedule(std::move(id), std::move(draft));
    WorkSchedule changed = co_await std::move(task);
    co_return changed;
}

QCoro::Task<void> ScheduleController::deleteSchedule(QString id) {
    auto repo = repository();
    auto task = repo->deleteSchedule(std::move(id));
    co_await std::move(task);
}

QCoro::Task<Holiday> ScheduleController::createHoliday(HolidayDraft draft, bool orgWide) {
    auto repo = repository();
    // The user id is passed on whatever `orgWide` says, so a signed-in user is required in both
    // cases.
    if (!_orgId || !_userId) std::rethrow_exception(scheduleNotAllowed());
    auto task = repo->createHoliday(*_orgId, std::move(draft), *_userId, orgWide);
    Holiday made = co_await std::move(task);
    co_return made;
}

QCoro::Task<Holiday> ScheduleController::updateHoliday(QString id, HolidayDraft draft) {
    auto repo = repository();
    auto task = repo->updateHoliday(std::move(id), std::move(draft));
    Holiday changed = co_await std::move(task);
    co_return changed;
}

QCoro::Task<void> ScheduleController::deleteHoliday(QString id) {
    auto repo = repository();
    auto task = repo->deleteHoliday(std::move(id));
    co_await std::move(task);
}

QCoro::Task<void> ScheduleController::retryWrite(QString id) {
    auto repo = repository();
    auto task = repo->retryWrite(std::move(id));
    co_await std::move(task);
}

QCoro::Task<void> ScheduleController::discardWrite(QString id) {
    auto repo = repository();
    auto task = repo->discardWrite(std::move(id));
    co_await std::move(task);
}

const Provider<std::shared_ptr<ScheduleController>> scheduleControllerProvider(
    QStringLiteral("scheduleControllerProvider"), [](Ref &ref) {
        // start() needs a shared pointer to the controller, so it cannot run from the constructor.
        // Each rebuild makes a new controller that begins without the old one's data.
        auto controller = std::make_shared<ScheduleController>();
        ScheduleController::start(controller, ref);
        return controller;
    });

// The state holds the hidden people, not the visible ones. With {a, b} hidden, toggling b gives
// {a}, and toggling it again gives {a, b}.
QSet<QString> HiddenPeopleController::toggle(const QString &userId) {
    QSet<QString> next = state();
    if (next.contains(userId)) {
        next.remove(userId);
    } else {
        next.insert(userId);
    }
    setState(next);
    return next;
}

void HiddenPeopleController::showAll() { setState({}); }

void HiddenPeopleController::only(const QString &userId, const QList<QString> &userIds) {
    // Starts from an empty set, so earlier choices are forgotten. For b among a, b and c the
    // result is {a, c}; if `userId` is not in the list, everybody listed is hidden.
    QSet<QString> next;
    for (const QString &id : userIds) {
        if (id != userId) next.insert(id);
    }
    setState(next);
}

std::optional<QHash<QString, MemberProfile>> scheduleDirectory(ProviderContainer &container, const QString &orgId) {
    try {
        return container.read(orgMembersProvider(orgId))->state().value;
    } catch (...) {
        return std::nullopt;  // no backend to load it from: as while it loads
    }
}

std::optional<ProviderSubscription> followScheduleDirectory(ProviderContainer &container, const QString &orgId,
                                                            std::function<void()> changed) {
    try {
        // The new directory is not handed to `changed`; the caller reads it again through
        // scheduleDirectory().
        return container.listen<std::shared_ptr<OrgMembersController>>(orgMembersProvider(orgId),
                                                                        [changed](const auto &) { changed(); });
    } catch (...) {
        return std::nullopt;
    }
}

QHash<QString, int> scheduleHues(const std::optional<QHash<QString, MemberProfile>> &members,
                                 const std::optional<ScheduleData> &data) {
    QList<QString> ids;
    // A known directory wins even when it is empty, and `data` is then ignored. Inactive members
    // are left out of the list.
    if (members) {
        for (const MemberProfile &m : *members) {
            if (m.active) ids << m.userId;
        }
    } else if (data) {
        // Ids may repeat: two schedules of a, a holiday of b and one holiday without a user give
        // a, a, b. With neither source the list is empty.
        for (const WorkSchedule &s : data->schedules) ids << s.userId;
        for (const Holiday &h : data->holidays) {
            if (h.userId) ids << *h.userId;
        }
    }
    return memberHues(ids);
}

// The organisation id is watched but not used: the dependency alone makes a change of organisation
// build a new controller with nobody hidden.
const Provider<std::shared_ptr<HiddenPeopleController>> hiddenPeopleProvider(
    QStringLiteral("hiddenPeopleProvider"), [](Ref &ref) {
        (void)ref.watch(currentOrgIdProvider);
        return std::make_shared<HiddenPeopleController>();
    });

}  // namespace vantery::schedule
