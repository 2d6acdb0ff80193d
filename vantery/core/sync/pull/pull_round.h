#pragma once

// A pull round: sync_pull pages from the stored cursor until the server reports no further
// page, each page applied in its own transaction together with the round's progress; the
// last page moves the cursor and applies the membership.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "vantery/core/sync/api/sync_api.h"
#include "vantery/core/sync/pull/membership.h"

namespace vantery::local_db {
class LocalDataWiper;
struct MappingRows;
struct PreparedMapping;
class OrgDatabase;
class UserDatabase;
}  // namespace vantery::local_db

namespace vantery::sync {

// The engine stopped because the user lost access to the organisation (its copy was wiped).
class SyncAccessRevoked : public std::exception {
public:
    const char *what() const noexcept override { return "SyncAccessRevoked"; }
};
// The engine stopped because the organisation is locked by its two-factor requirement.
class SyncTwoFactorLocked : public std::exception {
public:
    const char *what() const noexcept override { return "SyncTwoFactorLocked"; }
};

struct RoundDone {
    std::optional<MembershipDiff> diff;
    bool fullMembership = false;
};
struct RoundReset {
    QString cursor;
    std::optional<SyncMembership> membership;
    SeenReadStates seen;
};
struct RoundOrgGone {};
using RoundOutcome = std::variant<RoundDone, RoundReset, RoundOrgGone>;

struct AppliedPage {
    QStringList purgedConversations;
    bool orgGone = false;
    // Rows left out because their content could not be stored: "table/id".
    QStringList skippedRows;
};

// A round stops after this many pages; the next trigger starts a new one from the marks.
inline constexpr int kMaxPagesPerRound = 1000;

// Runs once the rows of purged conversations went with a committed transaction, so that their
// cached files follow.
using AfterPurge = std::function<QCoro::Task<void>(QStringList conversationIds)>;
// Purges the conversations again through the wiper: nothing is left to delete, and the file
// cache follows. Empty without a wiper.
AfterPurge pruneFilesAfterPurge(std::shared_ptr<local_db::LocalDataWiper> wiper,
                                std::shared_ptr<local_db::OrgDatabase> db);

struct PullRoundOptions {
    bool delta = false;
    int maxPages = kMaxPagesPerRound;
    // The time of each page in microseconds (the system clock when empty).
    std::function<qint64()> nowMicros;
    // Called after a committed page purged conversations (the file cache follows them).
    AfterPurge afterPurge;
};

QCoro::Task<RoundOutcome> runPullRound(SyncApi &api, local_db::OrgDatabase &db, PullRoundOptions options, QString orgId,
                                       PurgeConversation purge, local_db::UserDatabase *userDb, QString userId);

// Applies one page in a transaction (a savepoint of `outer`): deletions first, then upserts.
// A row whose content the store refuses is left out (logged with its table and id) and the
// rest of the page is applied; any other error fails the page.
QCoro::Task<AppliedPage> applyPullPage(local_db::OrgDatabase &db, const SyncPullPage &page, qint64 fetchedAtMicros,
                                       QString orgId, PurgeConversation purge, local_db::Transaction *outer = nullptr);

// The server table a page name stands for ("moved_messages" -> "messages", ...).
// Upserts `rows`; when the store refuses some of them for what they hold, stores the others,
// logs each refused one with its table and id and lists it in `skipped` (when given). Other
// failures (the database itself) propagate.
// `mapping`, when given, holds `rows` already being mapped (local_db::startMapping), with
// `prepared` and `queued` as local_db::upsertMappingAt takes them. `whole`, when given, is set
// to whether the rows were written as one (no row refused).
QCoro::Task<void> upsertSkippingBadRows(local_db::OrgDatabase &db, QString orgId, QString table, QList<ServerRow> rows,
                                        qint64 fetchedAt, local_db::Transaction *tx, QStringList *skipped = nullptr,
                                        std::shared_ptr<local_db::MappingRows> mapping = nullptr,
                                        std::shared_ptr<local_db::PreparedMapping> prepared = nullptr,
                                        std::function<void()> queued = {}, bool *whole = nullptr);

QString mappedTableName(const QString &name);
// Whether a page may write the (mapped) table.
bool isAppliedTable(const QString &mappedName);
// The id under which a row answers a change, or none.
std::optional<QString> changeIdOf(const QString &table, const ServerRow &row);

// The server refused the cursor (22023).
bool isMalformedToken(const std::exception_ptr &error);
// The server refused access to the organisation (42501), or the engine found it gone.
bool isAccessRevoked(const std::exception_ptr &error);

}  // namespace vantery::sync
