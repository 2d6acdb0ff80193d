#pragma once

// What the backend's work tables fill in themselves: the organisation, reporter and number of
// a new item, the organisation of a watcher row, and the versions an item update bumps.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

// Completes a row about to be inserted into one of the work tables; other tables are left alone.
void completeWorkInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row);
// The patch as the table's triggers apply it to `current`.
QJsonObject workUpdate(const QString &table, const QJsonObject &current, const QJsonObject &patch);

}  // namespace vantery::test
