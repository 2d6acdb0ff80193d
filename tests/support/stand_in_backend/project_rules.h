#pragma once

// What the backend holds for project configuration written through the tables: who may write
// which table and column, and the organisation a new configuration row belongs to.

#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

namespace vantery::test {

class World;

// An admin of the project, or an owner or admin of its organisation.
bool isProjectAdmin(const World &world, const QString &userId, const QJsonObject &project);

void completeProjectInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row);
// `current` is absent for an insert, `after` for a delete.
void checkProjectWrite(const World &world, const QString &userId, const QString &table,
                       const std::optional<QJsonObject> &current, const std::optional<QJsonObject> &after);
// What the backend does to other rows once a configuration row is deleted.
void afterProjectDelete(World &world, const QString &table, const QJsonObject &row);

}  // namespace vantery::test
