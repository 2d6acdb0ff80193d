#pragma once

// The backend's own rules for the planning and work hub tables (sprints, releases,
// initiatives, saved filters) and for item ranks: what an insert fills in, and the refusals
// of inserts and updates, as the app reads them ("work_release_name_taken", 42501, ...).

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace vantery::test {

class World;

void completePlanningInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row);
void checkPlanningInsert(const World &world, const QString &userId, const QString &table, const QJsonObject &row);
void checkPlanningPatch(const World &world, const QString &userId, const QString &table, const QJsonObject &current,
                        const QJsonObject &patch);

// One night of the planning history: a progress point of today for every active sprint and every
// unreleased release (a second night on the same day replaces it). The reports read them.
void recordPlanningNight(World &world);
// POST /stand-in/night (service key) runs recordPlanningNight.
void installPlanningNight(class WorldBackend &backend);

// The organisation's public project channels, as the view project_directory shows them.
QList<QJsonObject> projectDirectoryRows(const World &world);

}  // namespace vantery::test
