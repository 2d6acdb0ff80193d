/*
 * Checks one row of a table against fixed tables of column rules and throws PgError at the first
 * rule it breaks; a row that passes returns without a result. checkColumnLimits tries the integer
 * ranges before the text lengths, so a row that breaks both is reported as 22P02. checkNamesShow
 * is a separate check that the caller has to make itself. Nothing here changes the row or keeps
 * state between calls.
 */
#include "tests/support/stand_in_backend/column_limits.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <cmath>

#include "tests/support/stand_in_backend/world.h"
#include "vantery/core/models/orgs/visible_name.h"

namespace vantery::test {

namespace {
// One text column and the most Unicode code points it may hold, the limit itself included. The
// lookup takes the first entry that matches, so a second entry for the same column would have no
// effect.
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
    {"user_gifs", "title", 200},
    {"user_gifs", "provider", 40},
    {"user_gifs", "provider_id", 200},
};

// Integer columns: a whole number in the column's range, or null.
struct Integer {
    const char *table;
    const char *column;
    // Both bounds are allowed values: with 0 and 100000, a width of 0 passes while -1 and 100001
    // are refused.
    qint64 least;
    qint64 most;
};
constexpr Integer kIntegers[] = {
    {"user_gifs", "w", 0, 100000},
    {"user_gifs", "h", 0, 100000},
};
}  // namespace

int columnLengthLimit(const QString &table, const QString &column) {
    for (const Limit &l : kLimits) {
        if (table == QLatin1String(l.table) && column == QLatin1String(l.column)) return l.characters;
    }
    // Callers read 0 as "no limit", so an entry of 0 in the table could not forbid text.
    return 0;
}

void checkColumnLimits(const QString &table, const QJsonObject &row) {
    for (const Integer &i : kIntegers) {
        if (table != QLatin1String(i.table)) continue;
        const QJsonValue v = row.value(QLatin1String(i.column));
        // A column missing from the row passes, so a partial row is judged on what it holds.
        if (v.isNull() || v.isUndefined()) continue;
        const double d = v.toDouble();
        if (!v.isDouble() || d != std::floor(d) || d < double(i.least) || d > double(i.most)) {
            throw PgError(400, QStringLiteral("22P02"),
                          QStringLiteral("new row for relation \"%1\" holds no integer of its range in \"%2\"")
                              .arg(table, QLatin1String(i.column)));
        }
    }
    // A value that is no string is measured by its compact JSON, wrapped in an array for the
    // writer and then unwrapped: 12 becomes "[12]", then "12", two characters.
    for (auto it = row.begin(); it != row.end(); ++it) {
        const int limit = columnLengthLimit(table, it.key());
        if (limit == 0 || it.value().isNull() || it.value().isUndefined()) continue;
        // A text column takes another JSON value as its text.
        const QString text =
            it.value().isString()
                ? it.value().toString()
                : QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact))
                      .mid(1)
                      .chopped(1);
        // A character takes one or two UTF-16 units: only a text between limit and twice it is counted.
        if (text.size() > limit && (text.size() > 2 * qsizetype(limit) || text.toUcs4().size() > limit)) {
            // With a limit of 40, 81 units hold at least 41 characters and need no conversion,
            // while 30 emoji of two units each (60) are counted as 30 and pass.
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"%1\" violates check constraint \"%1_%2_length\"")
                              .arg(table, it.key()));
        }
    }
}

void checkNamesShow(const QString &table, const QJsonObject &row) {
    const bool titled = table == QLatin1String("pages") || table == QLatin1String("work_items");
    for (const char *column : {"name", "display_name", "title"}) {
        // Other tables may hold a title too, as user_gifs does, but theirs is not checked here.
        if (!titled && QLatin1String(column) == QLatin1String("title")) continue;
        const QJsonValue name = row.value(QLatin1String(column));
        if (name.isString() && !name.toString().isEmpty() && !hasVisibleText(name.toString())) {
            throw PgError(400, QStringLiteral("23514"),
                          QStringLiteral("new row for relation \"%1\" violates check constraint \"%1_%2_visible\"")
                              .arg(table, QLatin1String(column)));
        }
    }
}

}  // namespace vantery::test
