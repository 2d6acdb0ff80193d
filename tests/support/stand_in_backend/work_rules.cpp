#include "tests/support/stand_in_backend/work_rules.h"

#include "tests/support/stand_in_backend/planning_rules.h"
#include "tests/support/stand_in_backend/project_rules.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

void completeWorkInsert(const World &world, const QString &userId, const QString &table, QJsonObject &row) {
    const auto fill = [&row](const char *key, const QJsonValue &value) {
        if (!row.contains(QLatin1String(key)) || row.value(QLatin1String(key)).isNull()) {
            row.insert(QLatin1String(key), value);
        }
    };
    if (table == QLatin1String("work_items")) {
        const QString projectId = row.value(QLatin1String("project_id")).toString();
        if (const auto project = world.row(QStringLiteral("projects"), projectId)) {
            fill("org_id", project->value(QLatin1String("org_id")));
        }
        if (!userId.isEmpty()) {
            fill("reporter_id", userId);
        }
        qint64 number = 0;
        for (const QJsonObject &other : world.rows(QStringLiteral("work_items"))) {
            if (other.value(QLatin1String("project_id")).toString() == projectId) {
                number = std::max<qint64>(number, other.value(QLatin1String("number")).toInteger());
            }
        }
        fill("number", number + 1);
        fill("version", 1);
        fill("description_version", 1);
        fill("status_category", QStringLiteral("not_started"));
        fill("priority", QStringLiteral("none"));
        fill("thread_root_id", row.value(QLatin1String("id")));
    } else if (table == QLatin1String("work_item_watchers") || table == QLatin1String("work_item_links") ||
               table == QLatin1String("work_item_pages")) {
        const char *itemKey = table == QLatin1String("work_item_links") ? "from_item_id" : "work_item_id";
        if (const auto item = world.row(QStringLiteral("work_items"), row.value(QLatin1String(itemKey)).toString())) {
            fill("org_id", item->value(QLatin1String("org_id")));
        }
        if (table == QLatin1String("work_item_watchers")) {
            fill("id", World::newId());
            fill("reason", QStringLiteral("manual"));
        }
    }
    completePlanningInsert(world, userId, table, row);
    completeProjectInsert(world, userId, table, row);
}

QJsonObject workUpdate(const QString &table, const QJsonObject &current, const QJsonObject &patch) {
    if (table != QLatin1String("work_items")) {
        return patch;
    }
    QJsonObject out = patch;
    out.insert(QStringLiteral("version"), current.value(QLatin1String("version")).toInteger(1) + 1);
    if (patch.contains(QLatin1String("description")) &&
        patch.value(QLatin1String("description")) != current.value(QLatin1String("description"))) {
        out.insert(QStringLiteral("description_version"),
                   current.value(QLatin1String("description_version")).toInteger(1) + 1);
    }
    return out;
}

}  // namespace vantery::test
