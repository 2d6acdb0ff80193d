#pragma once

// The backend's rules for working hours, holidays and time off: a member writes only their
// own hours and time off (guests too), an organisation holiday only an owner or admin; an end
// not after its start, or a last day before the first, violates the table's check.

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

bool isScheduleTable(const QString &table);
// Throws the row-level security refusal (42501) or the check violation (23514) for `row`, the
// row as it would be stored.
void checkScheduleWrite(const World &world, const QString &userId, const QString &table, const QJsonObject &row);
// The same for the row as stored before an update or delete: the caller must own it too.
void checkScheduleOwner(const World &world, const QString &userId, const QString &table, const QJsonObject &row);

}  // namespace vantery::test
