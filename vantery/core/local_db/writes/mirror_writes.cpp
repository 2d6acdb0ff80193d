#include "vantery/core/local_db/writes/mirror_writes.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QHash>
#include <algorithm>
#include <iterator>
#include <optional>

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/mappers/app_mappers.h"
#include "vantery/core/local_db/mappers/org_mappers.h"
#include "vantery/core/local_db/mappers/server_values.h"
#include "vantery/core/local_db/mappers/work_mappers.h"
#include "vantery/core/local_db/paths/local_data_errors.h"
#include "vantery/core/local_db/project_rows/project_rows.h"
#include "vantery/core/local_db/schema/messaging_tables.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/time/timestamps.h"

namespace vantery::local_db {

namespace {
constexpr qsizetype kChunk = 500;

const QHash<QString, Mirror> &registry() {
    static const QHash<QString, Mirror> mirrors = [] {
        const Mirror members{"members", "user_id", "member_id", &memberFromServer, {}};
        const Mirror conversationState{
            "conversation_state", "conversation_id", "state_id", &conversationStateFromServer, {}, true};
        QHash<QString, Mirror> m{
            {QStringLiteral("orgs"), {"org", "id", "id", &orgFromServer, {}}},
            {QStringLiteral("org_members"), members},
            {QStringLiteral("org_member_profiles"), members},
            {QStringLiteral("conversations"), {"conversations", "id", "id", &conversationFromServer, {}}},
            {QStringLiteral("conversation_members"),
             {"conversation_members", "id", "id", &conversationMemberFromServer, {"conversation_id", "user_id"}}},
            {QStringLiteral("conversation_user_state"), conversationState},
            {QStringLiteral("unread_counts"), conversationState},
            {QStringLiteral("thread_user_state"),
             {"thread_state", "root_id", "state_id", &threadStateFromServer, {}, true}},
            {QStringLiteral("messages"), {"messages", "id", "id", &messageFromServer, {}, false, "conversation_id"}},
            {QStringLiteral("reactions"),
             {"reactions", "id", "id", &reactionFromServer, {"message_id", "user_id", "emoji"}}},
            {QStringLiteral("card_responses"),
             {"card_responses", "id", "id", &cardResponseFromServer, {"message_id", "user_id"}}},
            {QStringLiteral("message_pins"), {"message_pins", "id", "id", &messagePinFromServer, {"message_id"}}},
            {QStringLiteral("files"), {"files", "id", "id", &fileFromServer, {}}},
            {QStringLiteral("pages"), {"pages", "id", "id", &pageFromServer, {}}},
            {QStringLiteral("schedules"), {"schedules", "id", "id", &scheduleFromServer, {}}},
            {QStringLiteral("holidays"), {"holidays", "id", "id", &holidayFromServer, {}}},
            // Work
            {QStringLiteral("projects"), {"projects", "id", "id", &projectFromServer, {}}},
            {QStringLiteral("project_keys"), {"project_keys", "id", "id", &projectKeyFromServer, {}}},
            {QStringLiteral("project_admins"),
             {"project_admins", "id", "id", &projectAdminFromServer, {"project_id", "user_id"}}},
            {QStringLiteral("work_item_types"), {"work_item_types", "id", "id", &workItemTypeFromServer, {}}},
            {QStringLiteral("project_types"),
             {"project_types", "id", "id", &projectTypeFromServer, {"project_id", "type_id"}}},
            {QStringLiteral("workflows"), {"workflows", "id", "id", &workflowFromServer, {}}},
            {QStringLiteral("workflow_statuses"), {"workflow_statuses", "id", "id", &workflowStatusFromServer, {}}},
            {QStringLiteral("workflow_transitions"),
             {"workflow_transitions", "id", "id", &workflowTransitionFromServer, {}}},
            {QStringLiteral("board_columns"), {"board_columns", "id", "id", &boardColumnFromServer, {}}},
            {QStringLiteral("custom_field_defs"), {"custom_field_defs", "id", "id", &customFieldDefFromServer, {}}},
            {QStringLiteral("labels"), {"labels", "id", "id", &labelFromServer, {}}},
            {QStringLiteral("work_items"), {"work_items", "id", "id", &workItemFromServer, {}}},
            {QStringLiteral("work_item_links"),
             {"work_item_links", "id", "id", &workItemLinkFromServer, {"from_item_id", "to_item_id", "kind"}}},
            {QStringLiteral("work_item_watchers"),
             {"work_item_watchers", "id", "id", &workItemWatcherFromServer, {"work_item_id", "user_id"}}},
            {QStringLiteral("work_item_pages"),
             {"work_item_pages", "id", "id", &workItemPageFromServer, {"work_item_id", "page_id"}}},
            {QStringLiteral("work_item_aliases"),
             {"work_item_aliases", "id", "id", &workItemAliasFromServer, {"project_id", "number"}}},
            {QStringLiteral("feedback_items"),
             {"feedback_items", "id", "id", &feedbackItemFromServer, {"work_item_id"}}},
            {QStringLiteral("sprints"), {"sprints", "id", "id", &sprintFromServer, {}}},
            {QStringLiteral("releases"), {"releases", "id", "id", &releaseFromServer, {}}},
            {QStringLiteral("initiatives"), {"initiatives", "id", "id", &initiativeFromServer, {}}},
            {QStringLiteral("saved_filters"), {"saved_filters", "id", "id", &savedFilterFromServer, {}}},
            {QStringLiteral("work_inbox"), {"work_inbox", "id", "id", &workInboxFromServer, {}}},
            {QStringLiteral("project_user_settings"),
             {"project_user_settings", "id", "id", &projectUserSettingFromServer, {"project_id", "user_id"}}},
            {QStringLiteral("org_features"),
             {"org_features", "id", "id", &orgFeatureFromServer, {"org_id", "feature"}}},
            // Apps
            {QStringLiteral("apps"), {"apps", "id", "id", &appFromServer, {}}},
            {QStringLiteral("app_installations"), {"app_installations", "id", "id", &appInstallationFromServer, {}}},
            {QStringLiteral("app_channel_members"),
             {"app_channel_members", "id", "id", &appChannelMemberFromServer, {"conversation_id", "app_id"}}},
            {QStringLiteral("app_reactions"),
             {"app_reactions", "id", "id", &appReactionFromServer, {"message_id", "app_id", "emoji"}}},
            {QStringLiteral("feedback_orgs"), {"feedback_orgs", "id", "id", &feedbackOrgFromServer, {"org_id"}}},
            {QStringLiteral("custom_emoji"), {"custom_emoji", "id", "id", &customEmojiFromServer, {}}},
        };
        return m;
    }();
    return mirrors;
}

QString marks(qsizetype n) {
    QString out;
    out.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        out += i ? QStringLiteral(", ?") : QStringLiteral("?");
    }
    return out;
}

QString name(const char *sqlName) { return QString::fromLatin1(sqlName); }

const GeneratedTable &tableOf(const OrgDatabase &db, const Mirror &mirror) {
    for (const GeneratedTable *table : db.allTables()) {
        if (table->actualTableName() == QLatin1String(mirror.localTable)) {
            return *table;
        }
    }
    throw std::logic_error(std::string("no local table ") + mirror.localTable);
}

std::optional<qint64> integerOf(const SqlValue &v) {
    if (std::holds_alternative<qint64>(v)) {
        return std::get<qint64>(v);
    }
    return std::nullopt;
}

// One incoming row kept under its key.
struct Kept {
    QString key;
    MappedRow row;
};

// Mapping is pure and costs a few microseconds a row: a pull page's rows are mapped on the
// thread pool in slices of this many.
constexpr qsizetype kMappingSlice = 128;

// Rows [from, to) of `rows` mapped, or the error of the first that could not be.
struct MappedSlice {
    std::vector<MappedRow> rows;
    std::exception_ptr error;
};

// A row whose values cannot be read (a time that is no time, JSON text that is no JSON) is left
// out and logged: one such row written by any client must not stop the page or the pull around it.
std::optional<MappedRow> mapReadable(const Mirror &mirror, const ServerRow &row, qint64 fetchedAt) {
    std::exception_ptr unreadable;
    try {
        return mapServerRow(*mirror.mapping, row, fetchedAt);
    } catch (const ServerValueFormatException &) {
        unreadable = std::current_exception();
    } catch (const TimeRangeException &) {
        unreadable = std::current_exception();
    }
    const QJsonValue id = row.value(QLatin1String(mirror.serverKey));
    logSafe(QStringLiteral("local_db: server row skipped, unreadable (%1 %2)")
                .arg(QLatin1String(mirror.localTable), id.isString() ? id.toString() : QStringLiteral("?")),
            unreadable);
    return std::nullopt;
}

MappedSlice mapSlice(const Mirror &mirror, const QList<ServerRow> &rows, qsizetype from, qsizetype to,
                     qint64 fetchedAt) {
    MappedSlice slice;
    try {
        slice.rows.reserve(size_t(to - from));
        for (qsizetype i = from; i < to; ++i) {
            if (std::optional<MappedRow> mapped = mapReadable(mirror, rows.at(i), fetchedAt)) {
                slice.rows.push_back(std::move(*mapped));
            }
        }
    } catch (...) {
        slice.error = std::current_exception();
    }
    return slice;
}

qsizetype sliceCount(qsizetype rows) { return (rows + kMappingSlice - 1) / kMappingSlice; }

// The slices' rows in order; throws what mapping the first failing row threw.
std::vector<MappedRow> joinSlices(std::vector<MappedSlice> &slices, qsizetype rows) {
    std::vector<MappedRow> mapped;
    mapped.reserve(size_t(rows));
    for (MappedSlice &slice : slices) {
        if (slice.error) {
            std::rethrow_exception(slice.error);
        }
        std::move(slice.rows.begin(), slice.rows.end(), std::back_inserter(mapped));
    }
    return mapped;
}

// Every row mapped, in order, the caller waiting (never a thread of the pool itself: it would
// wait for slices that need its place); throws what mapping the first failing row throws.
std::vector<MappedRow> mapEach(const Mirror &mirror, const QList<ServerRow> &rows, qint64 fetchedAt) {
    std::vector<MappedSlice> slices(size_t(sliceCount(rows.size())));
    if (slices.size() <= 1) {
        slices = {mapSlice(mirror, rows, 0, rows.size(), fetchedAt)};
        return joinSlices(slices, rows.size());
    }
    std::vector<qsizetype> starts;
    for (qsizetype from = 0; from < rows.size(); from += kMappingSlice) {
        starts.push_back(from);
    }
    QtConcurrent::blockingMap(starts, [&](const qsizetype &from) {
        slices[size_t(from / kMappingSlice)] =
            mapSlice(mirror, rows, from, std::min(rows.size(), from + kMappingSlice), fetchedAt);
    });
    return joinSlices(slices, rows.size());
}

// The rows of a call by key, in first-seen order; a later row of a key replaces its values.
std::vector<Kept> keptOf(const Mirror &mirror, std::vector<MappedRow> mappedRows) {
    std::vector<Kept> kept;
    QHash<QString, size_t> at;
    for (MappedRow &mapped : mappedRows) {
        const auto key = mapped.text(mirror.localKey);
        if (!key) {
            continue;
        }
        const auto found = at.constFind(*key);
        if (found != at.constEnd()) {
            kept[*found].row = std::move(mapped);
        } else {
            at.insert(*key, kept.size());
            kept.push_back({*key, std::move(mapped)});
        }
    }
    return kept;
}

// The rows of `head` + "?, ?, ...)" over the keys, 500 keys per statement.
QCoro::Task<std::vector<std::vector<SqlValue>>> selectByKeys(DatabaseSession &session, QString head, QStringList keys) {
    std::vector<std::vector<SqlValue>> rows;
    for (qsizetype start = 0; start < keys.size(); start += kChunk) {
        const QStringList chunk = keys.mid(start, kChunk);
        auto reading =
            session.customSelect(head + marks(chunk.size()) + QLatin1Char(')'), SqlArgs(chunk.begin(), chunk.end()));
        SqlResultSet result = co_await std::move(reading);
        for (auto &r : result.rows) {
            rows.push_back(std::move(r));
        }
    }
    co_return rows;
}

QStringList keysOf(const std::vector<Kept> &kept) {
    QStringList keys;
    keys.reserve(qsizetype(kept.size()));
    for (const Kept &k : kept) {
        keys << k.key;
    }
    return keys;
}

struct Stored {
    std::optional<qint64> time;
    LocalState state;
};

// The conflict rule: may an incoming copy at `incoming` replace a stored row?
bool incomingWins(std::optional<qint64> incoming, const Stored &stored) {
    if (stored.state == LocalState::synced) {
        return !(incoming && stored.time && *incoming < *stored.time);
    }
    return incoming && (!stored.time || *incoming > *stored.time);
}

Stored storedOf(const SqlValue &time, const SqlValue &state) {
    return Stored{integerOf(time), localStateFromName(std::get<QString>(state))};
}

QString textOf(const SqlValue &v) {
    if (std::holds_alternative<QString>(v)) {
        return std::get<QString>(v);
    }
    if (std::holds_alternative<qint64>(v)) {
        return QString::number(std::get<qint64>(v));
    }
    if (std::holds_alternative<double>(v)) {
        return QString::number(std::get<double>(v), 'g', 17);
    }
    return {};
}

// The values of a row's natural key as the statements compare them, or none when the row
// lacks one of them (it then competes with no other row).
std::optional<SqlArgs> naturalKeyOf(const std::vector<int> &naturalAt, const MappedRow &row) {
    if (naturalAt.empty()) {
        return std::nullopt;
    }
    SqlArgs values;
    for (int column : naturalAt) {
        const SqlValue *v = row.valueAt(column);
        if (!v || isNull(*v)) {
            return std::nullopt;
        }
        values.push_back(textOf(*v));
    }
    return values;
}

// A stored row holding an incoming row's natural key under another key.
struct Rival {
    QString key;
    Stored stored;
};

// The rivals of each incoming row (by its index in `kept`), read with one statement per
// chunk of rows rather than one per row.
QCoro::Task<std::vector<std::vector<Rival>>> rivalsOf(DatabaseSession &session, const Mirror &mirror,
                                                      const std::vector<Kept> &kept,
                                                      const std::vector<std::optional<SqlArgs>> &natural) {
    std::vector<std::vector<Rival>> rivals(kept.size());
    const QString key = name(mirror.localKey);
    QString columns = QStringLiteral("i, k");
    QString on;
    for (size_t c = 0; c < mirror.naturalKey.size(); ++c) {
        columns += QStringLiteral(", n%1").arg(c);
        on += QStringLiteral("t.") + name(mirror.naturalKey[c]) + QStringLiteral(" = incoming.n%1 AND ").arg(c);
    }
    on += QStringLiteral("t.") + key + QStringLiteral(" <> incoming.k");
    const QString tail = QStringLiteral(") SELECT incoming.i, t.") + key +
                         QStringLiteral(", t.server_updated_at, t.local_state FROM incoming JOIN ") +
                         name(mirror.localTable) + QStringLiteral(" AS t ON ") + on;
    const qsizetype width = qsizetype(mirror.naturalKey.size()) + 2;
    QString tuple = QStringLiteral("(?");
    for (qsizetype c = 1; c < width; ++c) {
        tuple += QStringLiteral(", ?");
    }
    tuple += QLatin1Char(')');
    size_t next = 0;
    while (next < kept.size()) {
        SqlArgs args;
        QString sql = QStringLiteral("WITH incoming(") + columns + QStringLiteral(") AS (VALUES ");
        int rows = 0;
        for (; next < kept.size() && rows < kChunk; ++next) {
            if (!natural[next]) {
                continue;
            }
            sql += rows ? QStringLiteral(", ") + tuple : tuple;
            args.push_back(qint64(next));
            args.push_back(kept[next].key);
            args.insert(args.end(), natural[next]->begin(), natural[next]->end());
            ++rows;
        }
        if (rows == 0) {
            break;
        }
        auto reading = session.customSelect(sql + tail, std::move(args));
        const SqlResultSet result = co_await std::move(reading);
        for (const auto &r : result.rows) {
            rivals[size_t(std::get<qint64>(r[0]))].push_back({std::get<QString>(r[1]), storedOf(r[2], r[3])});
        }
    }
    co_return rivals;
}

// The statement head that reads the stored copies' conflict columns by key.
QString storedHead(const Mirror &mirror) {
    const QString key = name(mirror.localKey);
    return QStringLiteral("SELECT ") + key + QStringLiteral(" AS k, server_updated_at AS t, local_state AS s FROM ") +
           name(mirror.localTable) + QStringLiteral(" WHERE ") + key + QStringLiteral(" IN (");
}

// Stored copies read before the rows were mapped, under the keys the raw rows carry.
struct EarlyRead {
    QStringList keys;
    std::vector<std::vector<SqlValue>> rows;
};

}  // namespace

// What an upsert of mapped rows decides on: the rows by key, with their stored copies and the
// stored rows holding their natural keys under other keys.
struct PreparedMapping {
    std::vector<Kept> kept;
    bool readsMade = false;  // else the upsert reads for itself
    std::vector<std::vector<SqlValue>> storedRows;
    std::vector<std::vector<Rival>> rivals;
};

namespace {

// The natural key of each row of `kept` (none when the mirror has none).
std::vector<std::optional<SqlArgs>> naturalKeysOf(OrgDatabase &db, const Mirror &mirror, const std::vector<Kept> &kept,
                                                  bool &any) {
    const TableSchema &schema = tableOf(db, mirror).schema();
    std::vector<int> naturalAt;
    for (const char *column : mirror.naturalKey) {
        naturalAt.push_back(schema.indexOf(column));
    }
    std::vector<std::optional<SqlArgs>> natural;
    natural.reserve(kept.size());
    any = false;
    for (const Kept &k : kept) {
        natural.push_back(naturalKeyOf(naturalAt, k.row));
        any = any || natural.back().has_value();
    }
    return natural;
}

// The reads of an upsert of `kept`. `early` stands in for the stored copies' read when it was
// made for exactly these keys.
QCoro::Task<void> readForUpsert(OrgDatabase &db, const Mirror &mirror, PreparedMapping &out, Transaction &tx,
                                const EarlyRead *early) {
    // await-safe: `out` is its caller's, which awaits this at once and touches nothing of it meanwhile
    const std::vector<Kept> &kept = out.kept;
    QStringList keys = keysOf(kept);
    if (early && early->keys == keys) {
        out.storedRows = early->rows;
    } else {
        auto reading = selectByKeys(tx, storedHead(mirror), std::move(keys));
        out.storedRows = co_await std::move(reading);
    }
    bool anyNatural = false;
    const std::vector<std::optional<SqlArgs>> natural = naturalKeysOf(db, mirror, kept, anyNatural);
    out.rivals.assign(kept.size(), {});
    if (anyNatural) {
        auto readingRivals = rivalsOf(tx, mirror, kept, natural);
        out.rivals = co_await std::move(readingRivals);
    }
}

// The plain mirror upsert on rows already read for: one batch (all or nothing by itself) in
// the caller's transaction. `queued`, when given, is called once the batch is on its way to
// the database thread (or at once when nothing is written): nothing of this upsert follows it.
QCoro::Task<void> writeUpserts(OrgDatabase &db, const Mirror &mirror, PreparedMapping prepared, Transaction &tx,
                               const std::function<void()> *queued) {
    std::vector<Kept> &kept = prepared.kept;
    const std::vector<std::vector<Rival>> &rivals = prepared.rivals;
    const GeneratedTable &table = tableOf(db, mirror);
    const QString tableName = name(mirror.localTable);
    const QString key = name(mirror.localKey);
    QHash<QString, Stored> stored;
    for (const auto &r : prepared.storedRows) {
        stored.insert(std::get<QString>(r[0]), storedOf(r[1], r[2]));
    }
    const int timeAt = table.schema().indexOf("server_updated_at");

    // Rows are taken in order, as if each removed its rivals before the next was looked at.
    QSet<QString> removed;
    QStringList removing;
    std::vector<size_t> writing;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Kept &k = kept[i];
        const SqlValue *time = k.row.valueAt(timeAt);
        const std::optional<qint64> incoming = time ? integerOf(*time) : std::nullopt;
        const auto found = stored.constFind(k.key);
        if (found != stored.constEnd() && !incomingWins(incoming, *found)) {
            continue;
        }
        // A row holding the same natural key under another key gives way only under the
        // conflict rule: a pending or failed local row stays unless this copy is strictly
        // newer, and then this copy is not written (the two could not both be stored).
        const auto live = [&removed](const Rival &r) { return !removed.contains(r.key); };
        const bool outranked = std::any_of(rivals[i].begin(), rivals[i].end(), [&](const Rival &r) {
            return live(r) && !incomingWins(incoming, r.stored);
        });
        if (outranked) {
            continue;
        }
        for (const Rival &r : rivals[i]) {
            if (live(r)) {
                removed.insert(r.key);
                removing << r.key;
            }
        }
        writing.push_back(i);
    }

    if (mirror.clusterBy && mirror.naturalKey.empty() && writing.size() > 1) {
        const int at = table.schema().indexOf(mirror.clusterBy);
        // Each row's value looked up once, not at every comparison of the sort.
        std::vector<std::pair<QStringView, size_t>> byValue;
        byValue.reserve(writing.size());
        for (size_t i : writing) {
            const SqlValue *value = kept[i].row.valueAt(at);
            const QString *text = value ? std::get_if<QString>(value) : nullptr;
            byValue.emplace_back(text ? QStringView(*text) : QStringView(), i);
        }
        std::stable_sort(byValue.begin(), byValue.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (size_t n = 0; n < byValue.size(); ++n) {
            writing[n] = byValue[n].second;
        }
    }
    Batch batch;
    for (qsizetype start = 0; start < removing.size(); start += kChunk) {
        const QStringList chunk = removing.mid(start, kChunk);
        batch.customStatement(QStringLiteral("DELETE FROM ") + tableName + QStringLiteral(" WHERE ") + key +
                                  QStringLiteral(" IN (") + marks(chunk.size()) + QLatin1Char(')'),
                              SqlArgs(chunk.begin(), chunk.end()));
    }
    batch.expectRows(qsizetype(writing.size()));
    for (size_t i : writing) {
        const QString &rowKey = kept[i].key;
        batch.upsertColumns(table, kept[i].row.takeColumns(),
                            [&tableName, &rowKey] { return tableName + QStringLiteral(" row ") + rowKey; });
    }
    if (batch.isEmpty()) {
        if (queued) {
            (*queued)();
        }
        co_return;
    }
    auto running = tx.runBatch(std::move(batch));
    if (queued) {
        (*queued)();
    }
    co_await std::move(running);
}

// The plain mirror upsert on rows already mapped: reads, then one batch, both in the caller's
// transaction.
QCoro::Task<void> upsertMapped(OrgDatabase &db, const Mirror &mirror, std::vector<Kept> kept, Transaction &tx,
                               const EarlyRead *early = nullptr, const std::function<void()> *queued = nullptr) {
    if (kept.empty()) {
        if (queued) {
            (*queued)();
        }
        co_return;
    }
    PreparedMapping prepared;
    prepared.kept = std::move(kept);
    auto reading = readForUpsert(db, mirror, prepared, tx, early);
    co_await std::move(reading);
    auto writing = writeUpserts(db, mirror, std::move(prepared), tx, queued);
    co_await std::move(writing);
}

// Would this incoming copy move a stored read marker back?
bool movesReadBack(const MappedRow &incoming, const SqlValue &storedStateId, qint64 storedLastReadAt) {
    const SqlValue *lastReadAt = incoming.value("last_read_at");
    if (!lastReadAt) {
        return false;
    }
    if (const auto t = integerOf(*lastReadAt); t && *t >= storedLastReadAt) {
        return false;
    }
    const auto incomingStateId = incoming.text("state_id");
    if (incomingStateId && !isNull(storedStateId)) {
        return *incomingStateId == std::get<QString>(storedStateId);
    }
    return true;
}

QCoro::Task<void> upsertReadState(OrgDatabase &db, const Mirror &mirror, std::vector<Kept> kept, Transaction &tx) {
    const QString tableName = name(mirror.localTable);
    const QString key = name(mirror.localKey);
    std::vector<std::vector<SqlValue>> restore;
    QHash<QString, size_t> byKey;
    for (size_t i = 0; i < kept.size(); ++i) {
        byKey.insert(kept[i].key, i);
    }
    const QString head = QStringLiteral("SELECT ") + key +
                         QStringLiteral(
                             " AS k, state_id, last_read_at, last_read_message_id, unread_count, "
                             "mention_count FROM ") +
                         tableName + QStringLiteral(" WHERE last_read_at IS NOT NULL AND ") + key +
                         QStringLiteral(" IN (");
    auto reading = selectByKeys(tx, head, keysOf(kept));
    const std::vector<std::vector<SqlValue>> storedRows = co_await std::move(reading);
    for (const auto &r : storedRows) {
        const Kept &incoming = kept[byKey.value(std::get<QString>(r[0]))];
        if (movesReadBack(incoming.row, r[1], std::get<qint64>(r[2]))) {
            restore.push_back(r);
        }
    }
    auto upserting = upsertMapped(db, mirror, std::move(kept), tx);
    co_await std::move(upserting);
    // Where the upsert changed last_read_at, the stored position and counters come back.
    const QString sql = QStringLiteral("UPDATE ") + tableName +
                        QStringLiteral(
                            " SET last_read_at = ?, last_read_message_id = ?, unread_count = ?, "
                            "mention_count = ? WHERE ") +
                        key + QStringLiteral(" = ? AND last_read_at IS NOT ?");
    for (const auto &r : restore) {
        auto restoring = tx.customUpdate(sql, {r[2], r[3], r[4], r[5], r[0], r[2]});
        co_await std::move(restoring);
    }
}

// May this device show other members' answers to the card of a stored message?
bool othersAnswersShow(const MessageRow &message, const QDateTime &now) {
    if (message.deletedAt) {
        return false;
    }
    const MessageCard card = MessageCard::fromJson(toQtJson(message.card), message.appId);
    const InteractiveCard *interactive = card.card();
    if (card.kind() != MessageCard::Kind::supported || !interactive) {
        return false;
    }
    if (!interactive->takesAnswers()) {
        return true;
    }
    const CardResponses responses = interactive->responses();
    if (responses.visibility != CardVisibility::shared) {
        return false;
    }
    switch (responses.results) {
        case CardResults::live:
            return true;
        case CardResults::hidden:
            return false;
        case CardResults::onClose:
            break;
    }
    if (isCardClosed(responses, CardState::fromJson(toQtJson(message.cardState)), now.toUTC())) {
        return true;
    }
    return message.cardState && message.cardState->is_object() && message.cardState->contains("counts") &&
           !(*message.cardState)["counts"].is_null();
}

QCoro::Task<void> dropHiddenIn(OrgDatabase &db, QSet<QString> messageIds, QDateTime now, Transaction &outer) {
    const std::optional<QString> userId = db.userId();
    if (!userId || messageIds.isEmpty()) {
        co_return;
    }
    auto tx = outer.nested();
    const QStringList ids(messageIds.begin(), messageIds.end());
    QStringList hidden;
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        const QStringList chunk = ids.mid(start, kChunk);
        SqlArgs args(chunk.begin(), chunk.end());
        auto reading = tx->select(db.messages(), QStringLiteral("id IN (") + marks(chunk.size()) + QLatin1Char(')'),
                                  std::move(args));
        const std::vector<MessageRow> rows = co_await std::move(reading);
        for (const MessageRow &row : rows) {
            if (!othersAnswersShow(row, now)) {
                hidden << row.id;
            }
        }
    }
    for (qsizetype start = 0; start < hidden.size(); start += kChunk) {
        const QStringList chunk = hidden.mid(start, kChunk);
        SqlArgs args(chunk.begin(), chunk.end());
        args.push_back(*userId);
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM card_responses WHERE message_id IN (") +
                                             marks(chunk.size()) + QStringLiteral(") AND user_id <> ?"),
                                         std::move(args));
        co_await std::move(deleting);
    }
    co_await tx->commit();
}
}  // namespace

const Mirror &mirrorOf(const QString &serverTable) {
    const auto &mirrors = registry();
    const auto found = mirrors.constFind(serverTable);
    if (found == mirrors.constEnd()) {
        throw LocalDbArgumentError(QStringLiteral("table"), QStringLiteral("not a mirrored table"));
    }
    return *found;
}

QStringList mirroredTables() { return registry().keys(); }

QCoro::Task<void> upsertRows(OrgDatabase &db, QString table, QList<ServerRow> rows, QDateTime fetchedAt,
                             Transaction *outer) {
    auto upserting = upsertRowsAt(db, std::move(table), std::move(rows), toMicros(fetchedAt), outer);
    co_await std::move(upserting);
}

namespace {
// The messages of `rows` that carry a card or its state.
QSet<QString> messagesWithCards(bool messages, const QList<ServerRow> &rows) {
    QSet<QString> withCards;
    if (!messages) {
        return withCards;
    }
    for (const ServerRow &row : rows) {
        const QJsonValue id = row.value(QLatin1String("id"));
        if (id.isString() && (row.contains(QLatin1String("card")) || row.contains(QLatin1String("card_state")))) {
            withCards.insert(id.toString());
        }
    }
    return withCards;
}

// What upsertRowsAt does once the rows are mapped.
QCoro::Task<void> writeKept(OrgDatabase &db, const Mirror &mirror, bool messages, std::vector<Kept> kept,
                            QSet<QString> withCards, qint64 fetchedAtMicros, Transaction *outer,
                            const EarlyRead *early = nullptr, const std::function<void()> *queued = nullptr) {
    if (kept.empty() && withCards.isEmpty()) {
        if (queued) {
            (*queued)();
        }
        co_return;  // nothing usable: no transaction
    }
    // The read and the batch need a transaction; a savepoint of their own inside the caller's
    // only when more writes follow the batch (each one a round trip to the database thread).
    const bool oneBatch = !mirror.readState && withCards.isEmpty();
    if (outer && oneBatch) {
        auto upserting = upsertMapped(db, mirror, std::move(kept), *outer, early, queued);
        co_await std::move(upserting);
        co_return;
    }
    auto tx = transactionWithin(db, outer);
    if (mirror.readState) {
        auto upserting = upsertReadState(db, mirror, std::move(kept), *tx);
        co_await std::move(upserting);
    } else {
        auto upserting = upsertMapped(db, mirror, std::move(kept), *tx, early);
        co_await std::move(upserting);
    }
    if (messages) {
        auto dropping = dropHiddenCardAnswers(db, std::move(withCards), fromMicros(fetchedAtMicros), tx.get());
        co_await std::move(dropping);
    }
    co_await tx->commit();
}
}  // namespace

struct MappingRows {
    const Mirror *mirror = nullptr;
    bool messages = false;
    QList<ServerRow> rows;
    qint64 fetchedAtMicros = 0;
    // One task per slice, none waiting for another, so a pool of any size gets through them.
    std::vector<QFuture<void>> done;
    std::vector<MappedSlice> slices;
};

std::shared_ptr<MappingRows> startMapping(const QString &table, QList<ServerRow> rows, qint64 fetchedAtMicros) {
    auto mapping = std::make_shared<MappingRows>();
    mapping->mirror = &mirrorOf(table);
    mapping->messages = table == QLatin1String("messages");
    mapping->rows = std::move(rows);
    mapping->fetchedAtMicros = fetchedAtMicros;
    mapping->slices.resize(size_t(sliceCount(mapping->rows.size())));
    for (size_t i = 0; i < mapping->slices.size(); ++i) {
        // The task holds the rows too: a caller that fails before waiting may drop its handle.
        auto map = [mapping, i] {
            const qsizetype from = qsizetype(i) * kMappingSlice;
            const qsizetype to = std::min(mapping->rows.size(), from + kMappingSlice);
            mapping->slices[i] = mapSlice(*mapping->mirror, mapping->rows, from, to, mapping->fetchedAtMicros);
        };
        mapping->done.push_back(QtConcurrent::run(map));
    }
    return mapping;
}

namespace {
QCoro::Task<void> slicesDone(std::shared_ptr<MappingRows> mapping) {
    // await-safe: the frame holds `mapping`, whose slices startMapping made and nothing changes after
    for (const QFuture<void> &slice : mapping->done) {
        QFuture<void> done = slice;
        co_await done;
    }
}
}  // namespace

namespace {
// The stored copies' keys as the raw rows carry them, when every row has its key as a text
// (read before the rows are mapped; used only when mapping gives the same keys).
std::optional<EarlyRead> earlyKeysOf(const MappingRows &mapping) {
    std::optional<EarlyRead> early;
    early.emplace();
    QSet<QString> seen;
    const QLatin1String key(mapping.mirror->localKey);
    for (const ServerRow &row : mapping.rows) {
        const QJsonValue value = row.value(key);
        if (!value.isString()) {
            return std::nullopt;
        }
        const QString text = value.toString();
        if (!seen.contains(text)) {
            seen.insert(text);
            early->keys << text;
        }
    }
    return early;
}
}  // namespace

// await-safe: its caller holds db and the transaction, and awaits the task it keeps before either goes
QCoro::Task<std::shared_ptr<PreparedMapping>> prepareMappingAt(OrgDatabase &db, std::shared_ptr<MappingRows> mapping,
                                                               Transaction *outer) {  // await-safe: as `db` above
    // await-safe: a mirror is an entry of the static registry, which lives as long as the process
    const Mirror &mirror = *mapping->mirror;
    if (!outer || mirror.readState || mapping->rows.isEmpty()) {
        co_return std::shared_ptr<PreparedMapping>();
    }
    std::optional<EarlyRead> early = earlyKeysOf(*mapping);
    if (!early) {
        co_return std::shared_ptr<PreparedMapping>();
    }
    // Both reads are queued at once and awaited before anything below can throw; the rows are
    // sorted out while the database thread still runs the writes before them. Once the mapped
    // rows are taken from the slices, they are handed on whatever the reads give.
    auto reading = selectByKeys(*outer, storedHead(mirror), early->keys);
    auto mapped = slicesDone(mapping);
    co_await std::move(mapped);
    if (!messagesWithCards(mapping->messages, mapping->rows).isEmpty()) {
        try {
            auto unused = co_await std::move(reading);
        } catch (...) {
        }
        co_return std::shared_ptr<PreparedMapping>();  // more writes follow the batch: the usual way
    }
    auto prepared = std::make_shared<PreparedMapping>();
    std::exception_ptr mappingError;
    std::vector<std::optional<SqlArgs>> natural;
    bool anyNatural = false;
    try {
        prepared->kept = keptOf(mirror, joinSlices(mapping->slices, mapping->rows.size()));
        natural = naturalKeysOf(db, mirror, prepared->kept, anyNatural);
    } catch (...) {
        mappingError = std::current_exception();
    }
    std::optional<QCoro::Task<std::vector<std::vector<Rival>>>> readingRivals;
    if (!mappingError && anyNatural) {
        readingRivals.emplace(rivalsOf(*outer, mirror, prepared->kept, natural));
    }
    bool readsOk = true;
    try {
        early->rows = co_await std::move(reading);
    } catch (...) {
        readsOk = false;
    }
    std::vector<std::vector<Rival>> rivals(prepared->kept.size());
    if (readingRivals) {
        try {
            rivals = co_await std::move(*readingRivals);
        } catch (...) {
            readsOk = false;
        }
    }
    if (mappingError) {
        std::rethrow_exception(mappingError);  // the usual way meets it again, from the slices
    }
    // The early read stands for the rows' keys only when mapping kept exactly those.
    prepared->readsMade = readsOk && early->keys == keysOf(prepared->kept);
    if (prepared->readsMade) {
        prepared->storedRows = std::move(early->rows);
        prepared->rivals = std::move(rivals);
    }
    co_return prepared;
}

void forgetReads(PreparedMapping &prepared) {
    prepared.readsMade = false;
    prepared.storedRows.clear();
    prepared.rivals.clear();
}

// await-safe: its caller awaits it at once, holding db and the transaction
QCoro::Task<void> upsertMappingAt(OrgDatabase &db, std::shared_ptr<MappingRows> mapping, Transaction *outer,
                                  std::shared_ptr<PreparedMapping> prepared, std::function<void()> queued) {
    const std::function<void()> *whenQueued = queued ? &queued : nullptr;
    // await-safe: a mirror is an entry of the static registry, which lives as long as the process
    const Mirror &mirror = *mapping->mirror;
    if (prepared && outer) {
        if (prepared->kept.empty()) {
            if (whenQueued) {
                (*whenQueued)();
            }
            co_return;
        }
        if (!prepared->readsMade) {
            auto upserting = upsertMapped(db, mirror, std::move(prepared->kept), *outer, nullptr, whenQueued);
            co_await std::move(upserting);
            co_return;
        }
        auto writing = writeUpserts(db, mirror, std::move(*prepared), *outer, whenQueued);
        co_await std::move(writing);
        co_return;
    }
    if (mapping->rows.isEmpty()) {
        if (whenQueued) {
            (*whenQueued)();
        }
        co_return;
    }
    // While the rows are still being mapped, the database thread reads their stored copies
    // under the keys the raw rows carry; used only when mapping gives the same keys.
    std::optional<EarlyRead> early;
    if (outer && !mirror.readState) {
        early = earlyKeysOf(*mapping);
    }
    if (early) {
        // Started before the mapping is awaited and always awaited itself before anything
        // below can throw.
        auto reading = selectByKeys(*outer, storedHead(mirror), early->keys);
        auto mapped = slicesDone(mapping);
        co_await std::move(mapped);
        std::exception_ptr failure;
        try {
            early->rows = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            early.reset();  // read again below, where its failure is handled as any read's
        }
    } else {
        auto mapped = slicesDone(mapping);
        co_await std::move(mapped);
    }
    std::vector<Kept> kept = keptOf(mirror, joinSlices(mapping->slices, mapping->rows.size()));
    QSet<QString> withCards = messagesWithCards(mapping->messages, mapping->rows);
    auto writing = writeKept(db, mirror, mapping->messages, std::move(kept), std::move(withCards),
                             mapping->fetchedAtMicros, outer, early ? &*early : nullptr, whenQueued);
    co_await std::move(writing);
}

QCoro::Task<void> upsertRowsAt(OrgDatabase &db, QString table, QList<ServerRow> rows, qint64 fetchedAtMicros,
                               Transaction *outer) {
    const Mirror &mirror = mirrorOf(table);
    if (rows.isEmpty()) {
        co_return;
    }
    const bool messages = table == QLatin1String("messages");
    QSet<QString> withCards = messagesWithCards(messages, rows);
    std::vector<Kept> kept = keptOf(mirror, mapEach(mirror, rows, fetchedAtMicros));
    auto writing =
        writeKept(db, mirror, messages, std::move(kept), std::move(withCards), fetchedAtMicros, outer);
    co_await std::move(writing);
}

// await-safe: every caller awaits it at once, holding db and the transaction
QCoro::Task<void> deleteRows(OrgDatabase &db, QString table, QStringList ids, bool includeUnconfirmed,
                             Transaction *outer) {
    const Mirror &mirror = mirrorOf(table);
    if (ids.isEmpty()) {
        co_return;
    }
    auto tx = transactionWithin(db, outer);
    const QString tableName = name(mirror.localTable);
    const QString guard =
        includeUnconfirmed ? QString() : QStringLiteral(" AND NOT (fetched_at IS NULL AND local_state <> 'synced')");
    for (qsizetype start = 0; start < ids.size(); start += kChunk) {
        const QStringList chunk = ids.mid(start, kChunk);
        auto deleting = tx->customUpdate(QStringLiteral("DELETE FROM ") + tableName + QStringLiteral(" WHERE ") +
                                             name(mirror.serverKey) + QStringLiteral(" IN (") + marks(chunk.size()) +
                                             QLatin1Char(')') + guard,
                                         SqlArgs(chunk.begin(), chunk.end()));
        co_await std::move(deleting);
    }
    if (table == QLatin1String("work_items")) {
        // Rows that hang off items that are gone; those of an item that survived stay.
        const std::pair<const char *, const char *> dependents[] = {{"work_item_watchers", "work_item_id"},
                                                                    {"work_item_pages", "work_item_id"},
                                                                    {"work_item_aliases", "work_item_id"},
                                                                    {"feedback_items", "work_item_id"},
                                                                    {"work_drafts", "item_id"}};
        for (qsizetype start = 0; start < ids.size(); start += kChunk) {
            const QStringList chunk = ids.mid(start, kChunk);
            for (const auto &[dependent, column] : dependents) {
                auto deleting = tx->customUpdate(
                    QStringLiteral("DELETE FROM ") + name(dependent) + QStringLiteral(" WHERE ") + name(column) +
                        QStringLiteral(" IN (") + marks(chunk.size()) + QStringLiteral(") AND ") + name(column) +
                        QStringLiteral(" NOT IN (SELECT id FROM work_items)"),
                    SqlArgs(chunk.begin(), chunk.end()));
                co_await std::move(deleting);
            }
        }
    } else if (table == QLatin1String("projects")) {
        auto reading = tx->customSelect(
            QStringLiteral("SELECT id FROM projects WHERE id IN (SELECT value FROM json_each(?))"), {jsonListArg(ids)});
        const SqlResultSet remaining = co_await std::move(reading);
        QSet<QString> still;
        for (const auto &r : remaining.rows) {
            still.insert(std::get<QString>(r.front()));
        }
        QStringList gone;
        for (const QString &id : ids) {
            if (!still.contains(id)) {
                gone << id;
            }
        }
        auto purging = sync::purgeProjectRows(db, gone, tx.get());
        co_await std::move(purging);
    }
    co_await tx->commit();
}

QCoro::Task<void> setLocalState(OrgDatabase &db, QString table, QString key, LocalState state, Transaction *outer) {
    const Mirror &mirror = mirrorOf(table);
    const QString sql = QStringLiteral("UPDATE ") + name(mirror.localTable) +
                        QStringLiteral(" SET local_state = ? WHERE ") + name(mirror.localKey) + QStringLiteral(" = ?");
    DatabaseSession &session = outer ? static_cast<DatabaseSession &>(*outer) : static_cast<DatabaseSession &>(db);
    auto updating = session.customUpdate(sql, {toName(state), key});
    co_await std::move(updating);
}

QCoro::Task<void> dropHiddenCardAnswers(OrgDatabase &db, QSet<QString> messageIds, QDateTime now, Transaction *outer) {
    if (!db.userId() || messageIds.isEmpty()) {
        co_return;
    }
    if (outer) {
        // dropHiddenIn keeps its writes in a savepoint of its own.
        auto dropping = dropHiddenIn(db, std::move(messageIds), std::move(now), *outer);
        co_await std::move(dropping);
        co_return;
    }
    auto tx = db.transaction();
    auto dropping = dropHiddenIn(db, std::move(messageIds), std::move(now), *tx);
    co_await std::move(dropping);
    co_await tx->commit();
}

}  // namespace vantery::local_db
