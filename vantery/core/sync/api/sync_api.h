#pragma once

// The sync engine's view of the backend: the change pull, rows by id, the history requests,
// and the two read helpers (fetch by ids, paged read) that every select of the engine uses.
// The snapshot reads of the initial load, the conversation windows and the work scopes live
// beside their users and are built from SupabaseSyncApi::byIds and SupabaseSyncApi::all.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vantery/core/providers/provider.h"

namespace vantery {
class PostgrestQuery;
class SupabaseClient;
}  // namespace vantery

namespace vantery::sync {

// One row as the backend's JSON decodes it.
using ServerRow = QJsonObject;

// An answer of sync_pull that is not what the protocol promises. `source` is the answer's text.
class SyncFormatError : public std::runtime_error {
public:
    SyncFormatError(QString message_, QString source_)
        : std::runtime_error("sync format error"), message(std::move(message_)), source(std::move(source_)) {}
    QString message;
    QString source;
};

// A value of the wrong JSON type where the protocol requires one ("t" not a text, ...).
class SyncTypeError : public std::runtime_error {
public:
    explicit SyncTypeError(QString message_) : std::runtime_error("sync type error"), message(std::move(message_)) {}
    QString message;
};

// A call with an argument the operation does not take (rows of a table not fetched by id).
class SyncArgumentError : public std::invalid_argument {
public:
    SyncArgumentError(QString name_, QString message_, QString invalidValue_)
        : std::invalid_argument("sync argument error"),
          name(std::move(name_)),
          message(std::move(message_)),
          invalidValue(std::move(invalidValue_)) {}
    QString name;
    QString message;
    QString invalidValue;
};

enum class SyncOp { upsert, delete_ };
// "delete" gives delete_, anything else (a missing value included) upsert.
SyncOp parseSyncOp(const QJsonValue &value);
QString toString(SyncOp op);  // "upsert", "delete"

// One entry of the change log.
struct SyncChange {
    QString t;  // the server table name
    QString id;
    SyncOp op = SyncOp::upsert;

    friend bool operator==(const SyncChange &, const SyncChange &) = default;
};
QString toString(const SyncChange &change);  // "SyncChange(t, id, op)"

// The server's counters of one conversation for the user.
struct SyncCounts {
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;
    std::optional<qint64> threadMentionCount;
    std::optional<qint64> threadUnreadCount;

    static SyncCounts fromJson(const QJsonObject &json);
    friend bool operator==(const SyncCounts &, const SyncCounts &) = default;
};

// The server's counters of one thread for the user.
struct SyncThreadCounts {
    qint64 unreadCount = 0;
    qint64 mentionCount = 0;

    static SyncThreadCounts fromJson(const QJsonObject &json);
    friend bool operator==(const SyncThreadCounts &, const SyncThreadCounts &) = default;
};
QString toString(const SyncThreadCounts &counts);  // "SyncThreadCounts(unread, mention)"

// The user's membership of the organisation as the server sees it.
struct SyncMembership {
    QString role;
    QStringList conversations;  // conversations the user is a member of
    // Whether the answer carried that list: an absent list is unknown, not empty.
    bool conversationsKnown = false;
    std::optional<qint64> offlineMaxDays;
    std::optional<QStringList> directory;  // visible without membership; none unless a list
    std::optional<std::vector<std::pair<QString, SyncCounts>>> counts;
    std::optional<QStringList> initiatives;
    std::optional<std::vector<std::pair<QString, SyncThreadCounts>>> threads;
    bool delta = false;  // true only for JSON true

    static SyncMembership fromJson(const QJsonObject &json);
};

// One answer of sync_pull.
struct SyncPullPage {
    QString cursor;
    std::optional<QString> upto;
    std::optional<QString> after;
    bool more = false;
    bool reset = false;
    std::optional<SyncMembership> membership;
    QList<SyncChange> changes;
    // Table name to rows, in the answer's order.
    std::vector<std::pair<QString, QList<ServerRow>>> rows;

    static SyncPullPage fromJson(const QJsonObject &json);
};

// Decodes an answer of sync_pull (a JSON text is decoded first); SyncFormatError
// "sync_pull: not an object" / "sync_pull: no cursor", SyncTypeError for a wrong type inside.
SyncPullPage parseSyncPullAnswer(const QJsonValue &answer);
// The same from the answer's text, with the row lists in the order the server wrote their
// tables (a decoded QJsonObject sorts its keys).
SyncPullPage parseSyncPullText(const QByteArray &text);

// A history answer: table name ("messages", "reactions", "app_reactions", "files", and for
// messagesAround "card_responses" when there are any) to rows.
using HistoryRows = QMap<QString, QList<ServerRow>>;

// What a caller adds to a select (its filters).
using QueryFilter = std::function<void(PostgrestQuery &)>;

// A position in a timeline: creation time in microseconds, then the message id.
struct MessagePageCursor {
    qint64 createdAtMicros = 0;
    QString id;
};
// The or-filter of the rows strictly before `cursor` in a newest-first timeline. Time and id
// are quoted, so that no id can reshape the filter.
QString messageBeforeFilter(const MessagePageCursor &cursor);

class SyncApi {
public:
    virtual ~SyncApi() = default;

    // One page of the organisation's change log. No cursor: a first pull (the starting cursor
    // of a new copy). `delta` asks for a delta membership.
    virtual QCoro::Task<SyncPullPage> pull(QString orgId, std::optional<QString> cursor,
                                           std::optional<QString> upto = std::nullopt,
                                           std::optional<QString> after = std::nullopt, bool delta = false) = 0;
    // Current rows of a table by id (files rows adapted: "has_thumbnail" for "thumbnail_key").
    // SyncArgumentError for a table that is not fetched by id.
    virtual QCoro::Task<QList<ServerRow>> rows(QString table, QStringList ids) = 0;
    // A thread's replies before `cursor` (the 50 newest without one), newest first, with extras.
    virtual QCoro::Task<HistoryRows> threadPage(QString rootId, std::optional<MessagePageCursor> cursor) = 0;
    // The messages around one message (up to `before` older and `after` newer), with extras;
    // `kinds` none sends no p_kinds at all.
    virtual QCoro::Task<HistoryRows> messagesAround(QString messageId, int after, int before,
                                                    std::optional<QStringList> kinds) = 0;
    // The status of the user's own membership row of the organisation ("active", "removed", ...),
    // none when the server holds no such row. A missing status reads as "active".
    virtual QCoro::Task<std::optional<QString>> ownMembershipStatus(QString orgId, QString userId) = 0;
};

// Column lists of the rows fetched by id; none for any other table.
std::optional<QString> columnsFetchedById(const QString &table);
// The select of every message request (attachments embedded).
extern const QString kMessageSelect;

class SupabaseSyncApi : public SyncApi {
public:
    static constexpr int kTablePageSize = 1000;
    static constexpr int kWorkItemPageSize = 500;
    static constexpr int kIdBatch = 100;
    static constexpr int kPullLimit = 500;
    static constexpr int kMessagePageSize = 50;

    explicit SupabaseSyncApi(SupabaseClient *client) : _client(client) {}
    ~SupabaseSyncApi() override { *_alive = false; }
    SupabaseSyncApi(const SupabaseSyncApi &) = delete;
    SupabaseSyncApi &operator=(const SupabaseSyncApi &) = delete;

    QCoro::Task<SyncPullPage> pull(QString orgId, std::optional<QString> cursor,
                                   std::optional<QString> upto = std::nullopt,
                                   std::optional<QString> after = std::nullopt, bool delta = false) override;
    QCoro::Task<QList<ServerRow>> rows(QString table, QStringList ids) override;
    QCoro::Task<HistoryRows> threadPage(QString rootId, std::optional<MessagePageCursor> cursor) override;
    QCoro::Task<HistoryRows> messagesAround(QString messageId, int after, int before,
                                            std::optional<QStringList> kinds) override;
    QCoro::Task<std::optional<QString>> ownMembershipStatus(QString orgId, QString userId) override;

    // At most 50 message rows before `cursor` (all newest first), the caller's filter applied.
    QCoro::Task<QList<ServerRow>> messagePage(QueryFilter filter, std::optional<MessagePageCursor> cursor);
    // Rows of `table` whose `key` is one of `ids`: batches of 100 ids read at once, each by
    // paged reads; rows in batch order. No ids, no request.
    QCoro::Task<QList<ServerRow>> byIds(QString table, QString columns, QString key, QStringList ids);
    // Every row the filter selects, `rows` at a time ordered by `orderBy`, until a short page.
    QCoro::Task<QList<ServerRow>> all(QString table, QString columns, QueryFilter filter,
                                      QString orderBy = QStringLiteral("id"), int rows = kTablePageSize);

    bool deltaSupported() const { return _deltaSupported; }
    SupabaseClient *client() const { return _client; }

private:
    // The page's reactions, app reactions, files and (when asked) card responses, read at once.
    QCoro::Task<HistoryRows> historyWithExtras(QList<ServerRow> messages, bool withCardResponses);

    SupabaseClient *_client;
    bool _deltaSupported = true;
    // Says whether the api lives, to a pull that outlives it (its engine let go meanwhile).
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The rows of a REST answer (a JSON list of objects).
QList<ServerRow> serverRowsOf(const QJsonValue &answer);

// Waits for every task (they already run side by side), then rethrows the first error: a
// group of parallel reads ends only when all of them have.
template <class T>
QCoro::Task<std::vector<T>> awaitAll(std::vector<QCoro::Task<T>> tasks) {
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr first;
    for (auto &task : tasks) {
        try {
            results.push_back(co_await std::move(task));
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
            results.emplace_back();
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
    co_return results;
}

// A files row as the engine keeps it: "thumbnail_key" replaced by "has_thumbnail".
ServerRow adaptFileRow(const ServerRow &row);

// The app's sync API over the backend client; a new client brings a new object.
extern const Provider<std::shared_ptr<SyncApi>> syncApiProvider;

}  // namespace vantery::sync
