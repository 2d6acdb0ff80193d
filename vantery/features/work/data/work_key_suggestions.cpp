/*
 * Turns a typed work reference into two suggestion lists, items and initiatives, either from the
 * local database or from a server search. Both paths branch on the trigger: a hash query carries
 * only a number or text and takes its project from the caller, while a key query names its own
 * prefix before the dash. The initiative prefix decides whether initiatives can be looked up by
 * number, and the device path reads it before anything else. Server hits go through one filter
 * that splits them by kind, while the device path builds its suggestions straight from SQL rows.
 */
#include "vantery/features/work/data/work_key_suggestions.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/local_db/access/database_session.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/search/folding.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/work_search.h"

namespace vantery::work {

namespace {

// Caps each list separately, so one answer can hold up to 8 items and 8 initiatives.
constexpr int kSuggestionMax = 8;

// Gives nothing for a column past the end of the row, a NULL or a cell of another type, so callers
// choose their own fallback.
std::optional<QString> suggestionTextAt(const std::vector<local_db::SqlValue> &row, size_t i) {
    if (i >= row.size()) return std::nullopt;
    if (const auto *s = std::get_if<QString>(&row[i])) return *s;
    return std::nullopt;
}

std::optional<qint64> suggestionIntAt(const std::vector<local_db::SqlValue> &row, size_t i) {
    if (i >= row.size()) return std::nullopt;
    if (const auto *n = std::get_if<qint64>(&row[i])) return *n;
    return std::nullopt;
}

// For a key query this is what follows the first dash: "AB-12" gives "12", and "AB" without a dash
// gives an empty text.
QString queryNumberText(const WorkKeyQuery &query) {
    if (query.trigger == WorkKeyTrigger::hash) return query.text;
    const qsizetype dash = query.text.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : query.text.mid(dash + 1);
}

// Keeps the server's order. Hits of the other kind, or without a key or number to build a label
// from, are dropped and do not count towards the cap.
QList<WorkKeySuggestion> suggestionsOfHits(const QList<QJsonObject> &rows, WorkRefKind kind) {
    QList<WorkKeySuggestion> out;
    for (const QJsonObject &row : rows) {
        const WorkSearchHit hit = WorkSearchHit::fromRow(local_db::toOrderedJson(row));
        if (hit.kind != kind || hit.key.isEmpty() || !hit.number) continue;
        out.append(WorkKeySuggestion{hit.id, hit.key + QLatin1Char('-') + QString::number(*hit.number), hit.title,
                                     kind == WorkRefKind::initiative, hit.statusCategory});
        if (out.size() == kSuggestionMax) break;
    }
    return out;
}

}  // namespace

// Accepts 1 to 9 digits without a leading zero, so the conversion cannot overflow. "12" gives 12,
// while "0", "012" and "12a" give nothing and are treated as text by the server path.
std::optional<qint64> workKeyQueryNumber(const WorkKeyQuery &query) {
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,8}$"));
    const QString text = queryNumberText(query);
    if (!number.match(text).hasMatch()) return std::nullopt;
    return text.toLongLong();
}

// Nothing when no current, unretired initiative key is stored.
QCoro::Task<std::optional<QString>> initiativePrefixOnDevice(local_db::DatabaseSession &db) {
    auto reading =
        db.customSelect(QStringLiteral("SELECT key FROM project_keys WHERE kind = 'initiative' "
                                       "AND is_current = 1 AND retired_at IS NULL LIMIT 1"));
    const local_db::SqlResultSet rs = co_await std::move(reading);
    std::optional<QString> prefix = rs.rows.empty() ? std::nullopt : suggestionTextAt(rs.rows.front(), 0);
    co_return prefix;
}

QCoro::Task<WorkKeySuggestions> suggestWorkKeysFromDevice(local_db::DatabaseSession &db, WorkKeyQuery query,
                                                          std::optional<QString> projectId) {
    WorkKeySuggestions out;
    out.fromDevice = true;
    auto askingPrefix = initiativePrefixOnDevice(db);
    const std::optional<QString> prefix = co_await std::move(askingPrefix);
    QString term;
    std::optional<QString> project;
    QString projectKey;
    bool initiatives = false;
    // A hash query can fill both lists: items need a project from the caller, initiatives need a
    // stored prefix.
    if (query.trigger == WorkKeyTrigger::hash) {
        term = query.text;
        project = projectId;
        initiatives = prefix.has_value();
    } else {
        term = queryNumberText(query);
        // The initiative prefix is tried before the project keys. When it matches, project stays
        // unset and the item query below is skipped.
        if (prefix && query.projectKey == prefix) {
            initiatives = true;
        } else {
            auto finding = db.customSelect(
                QStringLiteral("SELECT id, key FROM projects WHERE key = ?1 AND archived_at IS NULL LIMIT 1"),
                {query.projectKey.value_or(QString())});
            const local_db::SqlResultSet found = co_await std::move(finding);
            // An unknown or archived project key ends here with both lists empty, still marked as
            // coming from the device.
            if (found.rows.empty()) co_return out;
            project = suggestionTextAt(found.rows.front(), 0);
        }
    }
    // Labels need the project's key, but a hash query brings only its id. If the project is not
    // stored, the key stays empty and items are left out, while initiatives are still read.
    if (project && query.trigger == WorkKeyTrigger::hash) {
        auto keyOf = db.customSelect(QStringLiteral("SELECT key FROM projects WHERE id = ?1"), {*project});
        const local_db::SqlResultSet found = co_await std::move(keyOf);
        if (!found.rows.empty()) projectKey = suggestionTextAt(found.rows.front(), 0).value_or(QString());
    } else if (project) {
        projectKey = *query.projectKey;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    // An empty term counts as numeric, so a bare trigger matches every number and lists the
    // highest ones.
    const bool numeric = digits.match(term).hasMatch();
    // Titles compare in the search folding of the connection (lower() folds ASCII only, so
    // "#écran" missed "Écran"); a typed % or _ is a character, not a wildcard.
    QString escaped = search::foldForSearch(term);
    // The backslash must be doubled first; done later, it would also double the ones added before
    // % and _. For example, "5%_a" becomes "5\%\_a".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    const QString like = QLatin1Char('%') + escaped + QLatin1Char('%');
    // A prefix match on the number: "12" finds 12, 120 and 1203. Without this clause ?2 goes
    // unused, but the numbered parameters keep ?3 and ?4 bound to the right values.
    const QString byNumber = numeric ? QStringLiteral("CAST(number AS TEXT) LIKE ?2 || '%' OR ") : QString();
    if (project && !projectKey.isEmpty()) {
        auto reading = db.customSelect(
            QStringLiteral("SELECT id, number, title, status_category FROM work_items WHERE project_id = ?1 "
                           "AND deleted_at IS NULL AND number IS NOT NULL AND (") +
                byNumber + QStringLiteral("vty_fold(title) LIKE ?3 ESCAPE '\\') ORDER BY number DESC LIMIT ?4"),
            {*project, term, like, qint64(kSuggestionMax)});
        const local_db::SqlResultSet rs = co_await std::move(reading);
        for (const std::vector<local_db::SqlValue> &row : rs.rows) {
            const std::optional<QString> category = suggestionTextAt(row, 3);
            // The query excludes NULL numbers, so the fallback 0 appears only for a number not
            // stored as an integer.
            out.items.append(
                WorkKeySuggestion{suggestionTextAt(row, 0).value_or(QString()),
                                  projectKey + QLatin1Char('-') + QString::number(suggestionIntAt(row, 1).value_or(0)),
                                  suggestionTextAt(row, 2).value_or(QString()), false,
                                  category ? tryParseWorkStatusCategory(Json(category->toStdString())) : std::nullopt});
        }
    }
    if (initiatives && prefix) {
        const QString byInitiativeNumber =
            numeric ? QStringLiteral("CAST(number AS TEXT) LIKE ?1 || '%' OR ") : QString();
        // No project id is bound here, so the term is ?1 and the pattern ?2, one place earlier
        // than in the item query.
        auto reading = db.customSelect(
            QStringLiteral("SELECT id, number, name FROM initiatives WHERE archived_at IS NULL AND number IS NOT NULL "
                           "AND (") +
                byInitiativeNumber + QStringLiteral("vty_fold(name) LIKE ?2 ESCAPE '\\') ORDER BY number DESC LIMIT ?3"),
            {term, like, qint64(kSuggestionMax)});
        const local_db::SqlResultSet rs = co_await std::move(reading);
        for (const std::vector<local_db::SqlValue> &row : rs.rows) {
            out.initiatives.append(
                WorkKeySuggestion{suggestionTextAt(row, 0).value_or(QString()),
                                  *prefix + QLatin1Char('-') + QString::number(suggestionIntAt(row, 1).value_or(0)),
                                  suggestionTextAt(row, 2).value_or(QString()), true, std::nullopt});
        }
    }
    co_return out;
}

QCoro::Task<WorkKeySuggestions> suggestWorkKeysFromServer(WorkRemote &remote, QString orgId, WorkKeyQuery query,
                                                          std::optional<QString> initiativePrefix,
                                                          std::optional<QString> projectId) {
    WorkKeySuggestions out;
    // One search across the organisation serves both lists, which share its 16 hits: 10 items and
    // 6 initiatives come out as 8 and 6.
    if (query.trigger == WorkKeyTrigger::key) {
        auto searching = remote.search(orgId, query.text, 16, std::nullopt);
        const QList<QJsonObject> hits = co_await std::move(searching);
        out.items = suggestionsOfHits(hits, WorkRefKind::item);
        out.initiatives = suggestionsOfHits(hits, WorkRefKind::initiative);
        co_return out;
    }
    if (projectId) {
        auto searching = remote.search(orgId, query.text, kSuggestionMax, projectId);
        const QList<QJsonObject> hits = co_await std::move(searching);
        out.items = suggestionsOfHits(hits, WorkRefKind::item);
    }
    const std::optional<qint64> number = workKeyQueryNumber(query);
    std::optional<QString> initiativeText;
    int limit = kSuggestionMax;
    // Text is searched as typed. A number needs the prefix to name an initiative: "12" with prefix
    // "IN" searches "IN-12" for a single hit. Without a prefix no search is sent and the
    // initiatives stay empty.
    if (!number) {
        initiativeText = query.text;
    } else if (initiativePrefix) {
        initiativeText = *initiativePrefix + QLatin1Char('-') + QString::number(*number);
        limit = 1;
    }
    if (initiativeText) {
        auto searching = remote.search(orgId, *initiativeText, limit, std::nullopt);
        const QList<QJsonObject> hits = co_await std::move(searching);
        out.initiatives = suggestionsOfHits(hits, WorkRefKind::initiative);
    }
    co_return out;
}

}  // namespace vantery::work
