#pragma once

// What the schedule screens read: who may change what, the store, a live copy of the
// organisation's working hours and of the holidays of a window of dates, and the people the
// panel has switched off.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/schedule/data/schedule_repository.h"

namespace vantery::schedule {

// None while there is no organisation or nobody is signed in.
extern const Provider<std::optional<SchedulePermissions>> schedulePermissionsProvider;
// Null while no organisation is selected.
extern const Provider<std::shared_ptr<ScheduleRepository>> scheduleRepositoryProvider;

struct ScheduleData {
    std::vector<WorkSchedule> schedules;
    std::vector<Holiday> holidays;  // those that overlap `window`
    DateWindow window;
    UnsyncedRows unsynced;
};

class LiveSchedule;

class ScheduleController : public Controller<AsyncValue<ScheduleData>> {
    Q_OBJECT
public:
    ScheduleController();
    ~ScheduleController() override;

    // Moves the watched window when the shown range leaves it.
    void showRange(const QDateTime &first, const QDateTime &last);
    // Asks the organisation's sync engine for a pull and waits for it.
    QCoro::Task<void> reload();

    QCoro::Task<WorkSchedule> createSchedule(ScheduleDraft draft);
    QCoro::Task<WorkSchedule> updateSchedule(QString id, ScheduleDraft draft);
    QCoro::Task<void> deleteSchedule(QString id);
    QCoro::Task<Holiday> createHoliday(HolidayDraft draft, bool orgWide);
    QCoro::Task<Holiday> updateHoliday(QString id, HolidayDraft draft);
    QCoro::Task<void> deleteHoliday(QString id);
    QCoro::Task<void> retryWrite(QString id);
    QCoro::Task<void> discardWrite(QString id);

    static void start(const std::shared_ptr<ScheduleController> &self, Ref &ref);

private:
    void emitData(const LiveSchedule *live, ScheduleData data);
    void failFirst(const LiveSchedule *live, std::exception_ptr error);
    std::shared_ptr<ScheduleRepository> repository() const;

    ProviderContainer *_container = nullptr;
    std::optional<QString> _orgId;
    std::optional<QString> _userId;
    std::shared_ptr<ScheduleRepository> _repository;
    std::shared_ptr<LiveSchedule> _live;
};

extern const Provider<std::shared_ptr<ScheduleController>> scheduleControllerProvider;

class HiddenPeopleController : public Controller<QSet<QString>> {
    Q_OBJECT
public:
    QSet<QString> toggle(const QString &userId);
    void showAll();
    // Everybody in `userIds` but `userId`.
    void only(const QString &userId, const QList<QString> &userIds);
};

// The organisation's member directory; none while it loads or cannot be read.
std::optional<QHash<QString, MemberProfile>> scheduleDirectory(ProviderContainer &container, const QString &orgId);
// Calls `changed` on every change of that directory; nothing when it cannot be followed.
std::optional<ProviderSubscription> followScheduleDirectory(ProviderContainer &container, const QString &orgId,
                                                            std::function<void()> changed);

// The hue of each person the schedule can show: the directory's active members (so hiding
// someone changes nobody's colour), or everyone in `data` while the directory is unknown.
QHash<QString, int> scheduleHues(const std::optional<QHash<QString, MemberProfile>> &members,
                                 const std::optional<ScheduleData> &data);

// Empty again whenever the current organisation changes.
extern const Provider<std::shared_ptr<HiddenPeopleController>> hiddenPeopleProvider;

}  // namespace vantery::schedule
