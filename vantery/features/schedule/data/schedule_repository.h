#pragma once

// The local-first store of working hours, holidays and time off: reads are watch queries over
// the organisation database, and every change writes the row and queues its outbox entry in
// one transaction.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/features/schedule/data/schedule_table.h"
#include "vantery/features/schedule/domain/schedule_records.h"

namespace vantery::local_db {
class OrgDatabase;
}
namespace vantery::outbox {
class Outbox;
}

namespace vantery::schedule {

class ScheduleRowsRemote;

using UnsyncedRows = QHash<QString, ScheduleRowSync>;
// Keeps a watch running until destroyed.
using ScheduleWatch = std::unique_ptr<QObject>;
using WatchError = std::function<void(std::exception_ptr)>;

class ScheduleRepository {
public:
    virtual ~ScheduleRepository() = default;

    virtual ScheduleWatch watchSchedules(QString orgId, std::function<void(const std::vector<WorkSchedule> &)> onValue,
                                         WatchError onError) = 0;
    virtual ScheduleWatch watchHolidays(QString orgId, QDate from, QDate until,
                                        std::function<void(const std::vector<Holiday> &)> onValue,
                                        WatchError onError) = 0;
    virtual ScheduleWatch watchUnsynced(QString orgId, std::function<void(const UnsyncedRows &)> onValue,
                                        WatchError onError) = 0;

    virtual QCoro::Task<WorkSchedule> createSchedule(QString orgId, ScheduleDraft draft) = 0;
    virtual QCoro::Task<WorkSchedule> updateSchedule(QString id, ScheduleDraft draft) = 0;
    virtual QCoro::Task<void> deleteSchedule(QString id) = 0;
    virtual QCoro::Task<Holiday> createHoliday(QString orgId, HolidayDraft draft, QString userId, bool orgWide) = 0;
    virtual QCoro::Task<Holiday> updateHoliday(QString id, HolidayDraft draft) = 0;
    virtual QCoro::Task<void> deleteHoliday(QString id) = 0;
    virtual QCoro::Task<void> retryWrite(QString id) = 0;
    virtual QCoro::Task<void> discardWrite(QString id) = 0;
};

struct LocalScheduleRepositoryDeps {
    std::optional<QString> orgId;
    std::function<std::shared_ptr<local_db::OrgDatabase>(const QString &)> database;
    std::function<std::shared_ptr<outbox::Outbox>(const QString &)> outbox;
    std::function<std::optional<QString>()> userId;
    // The backend's rows, read at call time, for the server's copy of a discarded row.
    std::function<std::shared_ptr<ScheduleRowsRemote>()> remote;
    NowFn now;
    std::function<QString()> newId;
};

class LocalScheduleRepository final : public ScheduleRepository {
public:
    explicit LocalScheduleRepository(LocalScheduleRepositoryDeps deps);

    ScheduleWatch watchSchedules(QString orgId, std::function<void(const std::vector<WorkSchedule> &)> onValue,
                                 WatchError onError) override;
    ScheduleWatch watchHolidays(QString orgId, QDate from, QDate until,
                                std::function<void(const std::vector<Holiday> &)> onValue,
                                WatchError onError) override;
    ScheduleWatch watchUnsynced(QString orgId, std::function<void(const UnsyncedRows &)> onValue,
                                WatchError onError) override;

    QCoro::Task<WorkSchedule> createSchedule(QString orgId, ScheduleDraft draft) override;
    QCoro::Task<WorkSchedule> updateSchedule(QString id, ScheduleDraft draft) override;
    QCoro::Task<void> deleteSchedule(QString id) override;
    QCoro::Task<Holiday> createHoliday(QString orgId, HolidayDraft draft, QString userId, bool orgWide) override;
    QCoro::Task<Holiday> updateHoliday(QString id, HolidayDraft draft) override;
    QCoro::Task<void> deleteHoliday(QString id) override;
    QCoro::Task<void> retryWrite(QString id) override;
    QCoro::Task<void> discardWrite(QString id) override;

private:
    QString org() const;
    QString me() const;
    std::shared_ptr<local_db::OrgDatabase> databaseOf(const QString &orgId) const;
    std::shared_ptr<outbox::Outbox> outboxOf(const QString &orgId) const;
    QDateTime now() const;

    LocalScheduleRepositoryDeps _deps;
};

// The not-allowed error of the writes: code 42501, "It no longer exists, or you can't change it."
std::exception_ptr scheduleNotAllowed();

// Stored rows as records. An unreadable row (a time or date that does not parse) is left out
// and logged, so one bad row never hides the rest.
std::vector<WorkSchedule> schedulesFromRows(const local_db::SqlResultSet &rows);
std::vector<Holiday> holidaysFromRows(const local_db::SqlResultSet &rows);
// The columns the two readers expect, in their order.
extern const char *const kScheduleColumns;
extern const char *const kHolidayColumns;

}  // namespace vantery::schedule
