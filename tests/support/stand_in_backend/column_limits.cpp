#include "tests/support/stand_in_backend/column_limits.h"

#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

namespace {
struct Limit {
    const char *table;
    const char *column;
    int characters;
};

// char_length, as the service's check constraints count.
constexpr Limit kLimits[] = {
    {"profiles", "display_name", 100},
    {"org_members", "display_name", 100},
    {"orgs", "name", 100},
    {"conversations", "name", 100},
    {"conversations", "description", 1000},
    {"reactions", "emoji", 100},
    {"custom_emoji", "name", 100},
    {"files", "file_name", 255},
    {"work_items", "title", 255},
    {"pages", "title", 200},
    {"apps", "name", 40},
    {"apps", "description", 300},
};
}  // namespace

int columnLengthLimit(const QString &table, const QString &column) {
    for (const Limit &l : kLimits) {
        if (table == QLatin1String(l.table) && column == QLatin1String(l.column)) return l.characters;
    }
    return 0;
}

void checkColumnLimits(const QString &table, const QJsonObject &row) {
    for (auto it = row.begin(); it != row.end(); ++it) {
        const int limit = columnLengthLimit(table, it.key());
        if (limit == 0 || !it.value().isString()) continue;
        const QString text = it.value().toString();
        if (text.size() > limit && text.toUcs4().size() > limit) {
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"%1\" violates check constraint \"%1_%2_length\"")
                              .arg(table, it.key()));
        }
    }
}

}  // namespace vantery::test
