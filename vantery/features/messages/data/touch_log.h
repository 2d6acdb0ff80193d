#pragma once

// The log of touched messages: a TEMP table of an organisation database's connection into
// which TEMP triggers write the id of every message whose row or reactions change, or whose
// reaction change is queued or leaves the queue. A frozen window remembers the log's position
// at its read and later asks which of its ids were touched since.
//
// TEMP objects live on one connection: this works because every statement of an organisation
// database runs on its one connection worker (the store never opens a second writer).

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>

namespace vantery::local_db {
class OrgDatabase;
}

namespace vantery::messages {

class TouchLog {
public:
    static constexpr int kKept = 20000;
    static const QString kTable;  // "vty_message_touches"

    // The database's log, created on first use; concurrent first calls share one creation and
    // a failed creation is tried again by the next call.
    static QCoro::Task<std::shared_ptr<TouchLog>> of(std::shared_ptr<local_db::OrgDatabase> db);
    // How many creations ran in this process (diagnostics and tests).
    static int creationsRun();

    explicit TouchLog(std::weak_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}

    // The last number handed out; 0 for a new log.
    QCoro::Task<qint64> position();
    // Whether the log still holds every touch after `after`.
    QCoro::Task<bool> reaches(qint64 after);

private:
    static QCoro::Task<std::shared_ptr<TouchLog>> create(std::shared_ptr<local_db::OrgDatabase> db);
    std::shared_ptr<local_db::OrgDatabase> db() const;

    std::weak_ptr<local_db::OrgDatabase> _db;
};

}  // namespace vantery::messages
