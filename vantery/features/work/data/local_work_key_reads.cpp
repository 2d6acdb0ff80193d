/*
 * Turns keys written in text into item and initiative references using only rows on the device,
 * and lists the items linked to a page. Key resolution runs in stages, each needing the results of
 * the one before: classify the keys, look up items by project and number, look up aliases for what
 * is still open, then look up initiatives. Each stage makes one query for all references together
 * and skips it when there is nothing to ask. The answers go into hash maps, from which the result
 * is put together in input order.
 */
#include "vantery/features/work/data/local_work_key_reads.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/features/work/data/work_item_store.h"

namespace vantery::work {

using local_db::SqlArgs;

namespace {

// The separator keeps the two parts apart: without it, "A1" with 2 and "A" with 12 would both
// become "A12".
QString pairKey(const QString &a, qint64 number) { return a + QLatin1Char('\x1f') + QString::number(number); }

}  // namespace

// The session is held by reference across several awaits, so the caller has to keep it alive until
// the task is done. The references are taken by value and live in the coroutine.
QCoro::Task<WorkKeyResolution> resolveWorkKeysOnDevice(local_db::DatabaseSession &session, QList<WorkKeyRef> refs) {
    WorkKeyResolution out;
    // Returning here also keeps the first query from being built with an empty IN list.
    if (refs.isEmpty()) {
        co_return out;
    }
    QStringList keys;
    QList<qint64> numbers;
    for (const WorkKeyRef &r : refs) {
        if (!keys.contains(r.projectKey)) {
            keys << r.projectKey;
        }
        if (!numbers.contains(r.number)) {
            numbers << r.number;
        }
    }
    // One argument for each distinct key, matching the number of placeholders generated below.
    SqlArgs keyArgs(keys.begin(), keys.end());
    const auto keyRows = co_await session.customSelect(
        QStringLiteral("SELECT key, kind, project_id FROM project_keys WHERE key IN (") + outbox::sqlPlaceholders(keys.size()) +
            QLatin1Char(')'),
        std::move(keyArgs));
    // One key can have rows of both kinds, so both are collected first and the conflict is settled
    // in projectOf.
    QSet<QString> initiativeKeys;
    QHash<QString, QString> projectOfKey;
    for (const auto &values : keyRows.rows) {
        const WorkRow row = rowMapOf(keyRows.columns, values);
        const QString key = toQString(rowValue(row, "key"));
        if (toQString(rowValue(row, "kind")) == QLatin1String("initiative")) {
            initiativeKeys.insert(key);
        } else if (const auto project = rowStringOrNull(row, "project_id")) {
            projectOfKey.insert(key, *project);
        }
    }
    // Gives no project when the key also names an initiative: with both kinds stored for CLASH,
    // CLASH-7 is looked up as an initiative only.
    const auto projectOf = [&](const WorkKeyRef &r) -> std::optional<QString> {
        if (initiativeKeys.contains(r.projectKey) || !projectOfKey.contains(r.projectKey)) {
            return std::nullopt;
        }
        return projectOfKey.value(r.projectKey);
    };

    QHash<QString, QString> direct;
    QStringList projects;
    QList<qint64> directNumbers;
    for (const WorkKeyRef &r : refs) {
        if (const auto p = projectOf(r)) {
            if (!projects.contains(*p)) {
                projects << *p;
            }
            if (!directNumbers.contains(r.number)) {
                directNumbers << r.number;
            }
        }
    }
    if (!projects.isEmpty()) {
        SqlArgs args(projects.begin(), projects.end());
        for (qint64 n : directNumbers) {
            args.emplace_back(n);
        }
        // The two IN lists match every combination: asking for A-1 and B-2 can also bring back A-2
        // and B-1. Those extras do no harm, because the results are read by exact project and
        // number. Deleted items are not filtered out.
        const auto found = co_await session.customSelect(
            QStringLiteral("SELECT id, project_id, number FROM work_items WHERE project_id IN (") +
                outbox::sqlPlaceholders(projects.size()) + QStringLiteral(") AND number IN (") +
                outbox::sqlPlaceholders(directNumbers.size()) + QLatin1Char(')'),
            std::move(args));
        for (const auto &values : found.rows) {
            const WorkRow row = rowMapOf(found.columns, values);
            direct.insert(pairKey(toQString(rowValue(row, "project_id")), rowInt(row, "number")),
                          toQString(rowValue(row, "id")));
        }
    }

    QList<qint64> candidateNumbers;
    for (const WorkKeyRef &r : refs) {
        if (initiativeKeys.contains(r.projectKey)) {
            continue;
        }
        const auto p = projectOf(r);
        // A number goes on to the alias query when its key has no project or the project has no
        // item with that number. Numbers already answered are left out.
        if ((!p || !direct.contains(pairKey(*p, r.number))) && !candidateNumbers.contains(r.number)) {
            candidateNumbers << r.number;
        }
    }
    QHash<QString, QString> aliasByProject;
    QHash<QString, QString> aliasByKey;
    if (!candidateNumbers.isEmpty()) {
        SqlArgs args;
        for (qint64 n : candidateNumbers) {
            args.emplace_back(n);
        }
        // Searched by number alone, since the key may be one that has no row in project_keys. The
        // project or key is matched afterwards through the two maps.
        const auto found = co_await session.customSelect(
            QStringLiteral("SELECT project_id, number, work_item_id, alias_keys FROM work_item_aliases WHERE number IN (") +
                outbox::sqlPlaceholders(candidateNumbers.size()) + QLatin1Char(')'),
            std::move(args));
        for (const auto &values : found.rows) {
            const WorkRow row = rowMapOf(found.columns, values);
            const qint64 number = rowInt(row, "number");
            const QString item = toQString(rowValue(row, "work_item_id"));
            // Stored before the key list is parsed, so a row whose alias_keys cannot be read still
            // resolves through its project.
            aliasByProject.insert(pairKey(toQString(rowValue(row, "project_id")), number), item);
            QStringList aliasKeys;
            try {
                aliasKeys = rowStrings(row, "alias_keys");
            } catch (...) {
            }
            for (const QString &k : aliasKeys) {
                aliasByKey.insert(pairKey(k, number), item);
            }
        }
    }

    QList<WorkKeyRef> initiativeRefs;
    // Walks the references as given, so items keep the input order and a repeated reference gives
    // a repeated entry. Initiatives are set aside for the end.
    for (const WorkKeyRef &r : refs) {
        if (initiativeKeys.contains(r.projectKey)) {
            initiativeRefs << r;
            continue;
        }
        QString id;
        // The present item of the project wins over an alias in that project, so a number in use
        // is not redirected.
        if (const auto p = projectOf(r)) {
            id = direct.value(pairKey(*p, r.number));
            if (id.isEmpty()) {
                id = aliasByProject.value(pairKey(*p, r.number));
            }
        }
        // The last resort, and the only route for a key without a project: WEB-3 resolves when an
        // alias with number 3 lists WEB among its keys.
        if (id.isEmpty()) {
            id = aliasByKey.value(pairKey(r.projectKey, r.number));
        }
        if (!id.isEmpty()) {
            // The reference carries the key as it was written, even when it is a retired one, so
            // the entry still matches the text it came from.
            out.push_back({r.toString(), WorkRef{r.projectKey, r.number, id, WorkRefKind::item}});
        }
    }
    if (!initiativeRefs.isEmpty()) {
        SqlArgs args;
        QList<qint64> initiativeNumbers;
        for (const WorkKeyRef &r : initiativeRefs) {
            if (!initiativeNumbers.contains(r.number)) {
                initiativeNumbers << r.number;
                args.emplace_back(r.number);
            }
        }
        // Initiatives are found by number alone; the key has served only to choose this table.
        // Sorting by id makes the choice below repeatable if several rows share a number.
        const auto found = co_await session.customSelect(
            QStringLiteral("SELECT id, number FROM initiatives WHERE number IN (") +
                outbox::sqlPlaceholders(initiativeNumbers.size()) + QStringLiteral(") ORDER BY id"),
            std::move(args));
        QHash<qint64, QString> byNumber;
        for (const auto &values : found.rows) {
            const WorkRow row = rowMapOf(found.columns, values);
            // The first row for a number is kept, which is the one with the lowest id.
            if (!byNumber.contains(rowInt(row, "number"))) {
                byNumber.insert(rowInt(row, "number"), toQString(rowValue(row, "id")));
            }
        }
        for (const WorkKeyRef &r : initiativeRefs) {
            if (byNumber.contains(r.number)) {
                out.push_back({r.toString(), WorkRef{r.projectKey, r.number, byNumber.value(r.number),
                                                     WorkRefKind::initiative}});
            }
        }
    }
    co_return out;
}

QCoro::Task<QList<WorkRef>> pageLinkedItemsOnDevice(local_db::DatabaseSession &session, QString pageId) {
    SqlArgs args{pageId};
    // Left joins keep a link whose item or project has no row here. Such a link comes back with
    // NULL number and key instead of vanishing from the page.
    const auto found = co_await session.customSelect(
        QStringLiteral("SELECT l.work_item_id AS id, i.number AS number, p.\"key\" AS \"key\" FROM work_item_pages l "
                       "LEFT JOIN work_items i ON i.id = l.work_item_id LEFT JOIN projects p ON p.id = i.project_id "
                       "WHERE l.page_id = ?1 ORDER BY l.created_at, l.work_item_id"),
        std::move(args));
    QList<WorkRef> out;
    QSet<QString> seen;
    for (const auto &values : found.rows) {
        const WorkRow row = rowMapOf(found.columns, values);
        const QString id = toQString(rowValue(row, "id"));
        // Rows arrive by link time, so an item linked twice keeps the place of its earliest link.
        if (seen.contains(id)) {
            continue;
        }
        seen.insert(id);
        out.push_back(WorkRef{rowStringOrNull(row, "key").value_or(QString()), rowInt(row, "number"), id,
                              WorkRefKind::item});
    }
    co_return out;
}

}  // namespace vantery::work
