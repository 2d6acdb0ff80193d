#pragma once

// What the backend's work tables fill in themselves: the organisation, reporter and number of
// a new item, the organisation of a watcher row, and the versions an item update bumps.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

// Completes a row about to be inserted into one of the work tables; other tables are left alone.
class World;

// One notification in a user's work inbox, as the service's triggers write it.
void writeWorkInbox(World &world, const QJsonObject &item, const QString &userId, const QString &event,
                    const QString &actorId, const QJsonObject &detail = {});
// The watchers of an item told of its new status, all but the one who changed it.
void notifyStatusChanged(World &world, const QJsonObject &item, const QString &actorId);
// A bulk change told once to each person whose items it touched (the new assignee, else the
// assignee), all but the one who made it; `before` are the items as they were.
void notifyBulkChanged(World &world, const QList<QJsonObject> &before, const QJsonObject &patch, const QString &actorId);

// The history rows the service's triggers write for a change of an item or a link: `before`
// empty for an insert, `after` empty for a delete.
void recordWorkEvents(World &world, const QString &table, const QJsonObject &before, const QJsonObject &after,
                      const QString &actorId);

// A project's items or sprints (by project_id), an organisation's initiatives (by org_id) or the
// items' history ("work_item_events", scope "*", by id) by number, read by index rather than by a
// walk of the table: the largest number (0 for none), and the ids numbered `number`.
qint64 largestNumber(const World &world, const QString &table, const QString &scope);
QStringList numberedIds(const World &world, const QString &table, const QString &scope, qint64 number);
// The ids of a project's releases named `name`, names compared trimmed and case-folded.
QStringList releasesNamed(const World &world, const QString &projectId, const QString &name);

void completeWorkInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row);
// The patch as the table's triggers apply it to `current`.
QJsonObject workUpdate(const QString &table, const QJsonObject &current, const QJsonObject &patch);
// The same with what the item's status decides (category and the start, completion and
// cancel times).
QJsonObject workUpdate(const World &world, const QString &table, const QJsonObject &current, const QJsonObject &patch);

// The backend's refusals of a member's item writes, thrown as the PostgREST error the app
// reads a work error from ("work_archived", "work_guest_field", "work_transition_requires:...").
void checkWorkInsert(const World &world, const QString &userId, const QString &table, const QJsonObject &row);
void checkWorkPatch(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                    const QJsonObject &patch);

}  // namespace vantery::test
