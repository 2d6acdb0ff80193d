#pragma once

// The organisation's work items on the device: reads of the organisation database, offline
// writes that change the local row and queue one outbox entry in the same transaction, and the
// online-only operations through the work remote.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/models/work/rank_plan.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/features/work/data/local_work_key_reads.h"
#include "vantery/features/work/data/work_config_reads.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
class Transaction;
}  // namespace vantery::local_db
namespace vantery::outbox {
class Outbox;
}

namespace vantery::work {

class WorkRemote;
class WorkFilterCompiler;
struct WorkFilter;
struct WorkSort;

// A bad argument, named as the caller passed it ("title", "fields", "text", "ids", "limit").
class WorkArgumentError : public std::invalid_argument {
public:
    WorkArgumentError(QString name_, QString value_)
        : std::invalid_argument("work argument error"), name(std::move(name_)), value(std::move(value_)) {}
    QString name;
    QString value;
};

// What a run of reranks reached: the moves the server took (each written locally too), and
// the failure that stopped the rest, if any.
struct WorkRerankResult {
    QList<RankedItem> applied;
    std::exception_ptr error;
};

// Who writes: the signed-in user and their organisation role.
struct WorkActor {
    std::optional<QString> userId;
    bool guest = false;
    bool orgAdmin = false;
};

// A compiled filter over `work_items w`: a condition, its bind values and the tables it reads.
struct WorkCondition {
    QString sql = QStringLiteral("1");
    local_db::SqlArgs args;
    QSet<QString> tables;
};

// The item a page continues after, in rank-then-id order.
struct WorkPageAfter {
    QString id;
    QString rank;
};

// The id under which a full disk keeps an item's write of `what` (its sorted field names joined
// by commas, "watching" or "description"), as local_db::DiskFullWrites knows it.
QString keptWorkWriteId(const QString &itemId, const QString &what);

// The values of every work write a full disk kept, laid over what the device stores: each read
// of an item (its card, every list and board row) passes through it, so every field a kept write
// changed shows the kept value wherever it is drawn until it is stored. A write counts while it is
// held among the unstored writes, as the quit warning counts it. UI thread only.
class KeptWorkEdits {
public:
    // Notes the fields of the write `writeId` is about to try; they count once it is held.
    void trying(const QString &writeId, const QString &itemId, WorkRow fields);
    // The try ended: fields no longer held are forgotten.
    void tried(const QString &writeId);
    bool isEmpty() const { return _edits.isEmpty(); }
    WorkItem over(WorkItem stored) const;
    WorkItemSummary over(WorkItemSummary stored) const;
    // Forgets what is neither held nor being tried.
    void prune();

private:
    struct Edit {
        QString itemId;
        WorkRow fields;
        qint64 order = 0;
        bool trying = false;
    };
    template <class T>
    T overRow(T stored) const;
    QHash<QString, Edit> _edits;
    qint64 _order = 0;
};

// The process's one list.
KeptWorkEdits &keptWorkEdits();

struct WorkRepositoryDeps {
    std::shared_ptr<local_db::OrgDatabase> db;
    // Read at each write and each online operation, so a new queue or remote counts at once.
    std::function<std::shared_ptr<outbox::Outbox>()> outbox;
    std::function<std::shared_ptr<WorkRemote>()> remote;
    QString orgId;
    std::function<WorkActor()> actor;
    std::function<bool()> offline;
    NowFn clock;
    std::function<QString()> newId;       // a UUID v4 by default
    std::function<void()> requestPull;    // asks the sync engine for a pull ("work")
    std::shared_ptr<const WorkFilterCompiler> compiler;
    // Keeps and tries again what a full disk refused; none in tests that do not fill one.
    std::shared_ptr<local_db::DiskFullWrites> diskFull;
    // The account and organisation this repository was made for: its writes are theirs.
    std::optional<local_db::KeptOwner> owner;
    // The organisation's database as it is open now, for those later tries: `db` is closed once
    // its session ends. Null while it is not open; none in tests, which keep `db`.
    std::function<std::shared_ptr<local_db::OrgDatabase>()> currentDb;
};

class WorkItemsWatch;
template <class T>
class WorkRowsWatch;
template <class T>
class WorkRowWatch;
template <class T>
class WorkTablesWatch;
using WorkActivityMap = QMap<QString, WorkItemActivity>;

// The work items of the current organisation as every work screen reads and writes them:
// local reads that follow the organisation database, offline writes (the local change and its
// outbox entry in one transaction) and online operations (WorkNeedsConnection while offline,
// before anything else).
class WorkItemRepository {
public:
    virtual ~WorkItemRepository() = default;
    virtual std::unique_ptr<WorkItemsWatch> watchItems(const QString &projectId, const WorkFilter &filter) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchBoardItems(const QString &projectId, const WorkFilter &filter, WorkTime closedSince) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchSectionPage(const QString &projectId, const WorkFilter &filter, const WorkSection &section, const std::optional<WorkPageAfter> &after, int limit) const = 0;
    virtual std::unique_ptr<WorkRowWatch<WorkSectionTotals>> watchSectionTotals(const QString &projectId, const WorkFilter &filter, const WorkSection &section) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchItemsByIds(const QStringList &ids, bool includeDeleted = false) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchItemsBySourceMessage() const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchChildren(const QString &parentId) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchMyWork(const QString &orgId, const QString &userId) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchReportedBy(const QString &orgId, const QString &userId) const = 0;
    virtual std::unique_ptr<WorkItemsWatch> watchWatchedBy(const QString &orgId, const QString &userId) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> watchItem(const QString &id) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<WorkItemPresence>> watchPresence(const QString &id) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watchActivity(const QString &projectId) const = 0;
    virtual std::unique_ptr<WorkRowsWatch<WorkLink>> watchLinks(const QString &itemId) const = 0;
    virtual std::unique_ptr<WorkRowsWatch<WorkItemPage>> watchDocs(const QString &itemId) const = 0;
    virtual std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> watchDraft(const QString &itemId) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> watchKeysOnDevice(const QList<WorkKeyRef> &refs) const = 0;
    virtual std::unique_ptr<WorkTablesWatch<QList<WorkRef>>> watchLinkedItemsByPage(const QString &pageId) const = 0;
    virtual QCoro::Task<QString> create(WorkItemDraft draft) = 0;
    virtual QCoro::Task<void> patch(QString id, WorkRow fields) = 0;
    virtual QCoro::Task<void> setWatching(QString id, bool watching) = 0;
    virtual QCoro::Task<void> saveDescription(QString id, QString text, qint64 baseVersion) = 0;
    virtual QCoro::Task<void> discardDraft(QString id) = 0;
    // Keeps text a save refused as a draft that needs attention (`reason`), so it is never lost.
    virtual QCoro::Task<void> keepRefusedDraft(QString id, QString text, qint64 baseVersion, QString reason) = 0;
    virtual QCoro::Task<void> rerank(QString id, QString rank) = 0;
    virtual QCoro::Task<WorkRerankResult> rerankMany(QList<RankedItem> moves) = 0;
    virtual QCoro::Task<void> move(QString id, QString statusId, QString targetProjectId, QString typeId) = 0;
    virtual QCoro::Task<void> changeType(QString id, QString statusId, QString typeId) = 0;
    virtual QCoro::Task<void> convert(QString id, std::optional<QString> parentId, QString statusId, QString typeId) = 0;
    virtual QCoro::Task<void> deleteItem(QString id) = 0;
    virtual QCoro::Task<void> bulkUpdate(QStringList ids, WorkRow patch) = 0;
    virtual QCoro::Task<WorkLink> link(QString fromId, QString toId, WorkLinkKind kind) = 0;
    virtual QCoro::Task<void> unlink(QString linkId) = 0;
    virtual QCoro::Task<void> linkDoc(QString id, QString pageId) = 0;
    virtual QCoro::Task<void> unlinkDoc(QString id, QString pageId) = 0;
    virtual QCoro::Task<QList<WorkEvent>> history(QString id, std::optional<qint64> beforeId) = 0;
    virtual QCoro::Task<WorkBacklinks> backlinks(QString id) = 0;
    virtual QCoro::Task<QStringList> watchers(QString id) = 0;
    virtual QCoro::Task<WorkQueryPage> query(WorkFilter filter, std::optional<QString> cursor, int limit, WorkSort sort) = 0;
};

// The repository while no organisation is current: every read gives one constant value,
// discardDraft does nothing, and every other write or online operation fails with
// WorkNeedsConnection.
class NoWorkItemsRepository final : public WorkItemRepository {
public:
    std::unique_ptr<WorkItemsWatch> watchItems(const QString &projectId, const WorkFilter &filter) const override;
    std::unique_ptr<WorkItemsWatch> watchBoardItems(const QString &projectId, const WorkFilter &filter, WorkTime closedSince) const override;
    std::unique_ptr<WorkItemsWatch> watchSectionPage(const QString &projectId, const WorkFilter &filter, const WorkSection &section, const std::optional<WorkPageAfter> &after, int limit) const override;
    std::unique_ptr<WorkRowWatch<WorkSectionTotals>> watchSectionTotals(const QString &projectId, const WorkFilter &filter, const WorkSection &section) const override;
    std::unique_ptr<WorkItemsWatch> watchItemsByIds(const QStringList &ids, bool includeDeleted = false) const override;
    std::unique_ptr<WorkItemsWatch> watchItemsBySourceMessage() const override;
    std::unique_ptr<WorkItemsWatch> watchChildren(const QString &parentId) const override;
    std::unique_ptr<WorkItemsWatch> watchMyWork(const QString &orgId, const QString &userId) const override;
    std::unique_ptr<WorkItemsWatch> watchReportedBy(const QString &orgId, const QString &userId) const override;
    std::unique_ptr<WorkItemsWatch> watchWatchedBy(const QString &orgId, const QString &userId) const override;
    std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> watchItem(const QString &id) const override;
    std::unique_ptr<WorkTablesWatch<WorkItemPresence>> watchPresence(const QString &id) const override;
    std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watchActivity(const QString &projectId) const override;
    std::unique_ptr<WorkRowsWatch<WorkLink>> watchLinks(const QString &itemId) const override;
    std::unique_ptr<WorkRowsWatch<WorkItemPage>> watchDocs(const QString &itemId) const override;
    std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> watchDraft(const QString &itemId) const override;
    std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> watchKeysOnDevice(const QList<WorkKeyRef> &refs) const override;
    std::unique_ptr<WorkTablesWatch<QList<WorkRef>>> watchLinkedItemsByPage(const QString &pageId) const override;
    QCoro::Task<QString> create(WorkItemDraft draft) override;
    QCoro::Task<void> patch(QString id, WorkRow fields) override;
    QCoro::Task<void> setWatching(QString id, bool watching) override;
    QCoro::Task<void> saveDescription(QString id, QString text, qint64 baseVersion) override;
    QCoro::Task<void> discardDraft(QString id) override;
    QCoro::Task<void> keepRefusedDraft(QString id, QString text, qint64 baseVersion, QString reason) override;
    QCoro::Task<void> rerank(QString id, QString rank) override;
    QCoro::Task<WorkRerankResult> rerankMany(QList<RankedItem> moves) override;
    QCoro::Task<void> move(QString id, QString statusId, QString targetProjectId, QString typeId) override;
    QCoro::Task<void> changeType(QString id, QString statusId, QString typeId) override;
    QCoro::Task<void> convert(QString id, std::optional<QString> parentId, QString statusId, QString typeId) override;
    QCoro::Task<void> deleteItem(QString id) override;
    QCoro::Task<void> bulkUpdate(QStringList ids, WorkRow patch) override;
    QCoro::Task<WorkLink> link(QString fromId, QString toId, WorkLinkKind kind) override;
    QCoro::Task<void> unlink(QString linkId) override;
    QCoro::Task<void> linkDoc(QString id, QString pageId) override;
    QCoro::Task<void> unlinkDoc(QString id, QString pageId) override;
    QCoro::Task<QList<WorkEvent>> history(QString id, std::optional<qint64> beforeId) override;
    QCoro::Task<WorkBacklinks> backlinks(QString id) override;
    QCoro::Task<QStringList> watchers(QString id) override;
    QCoro::Task<WorkQueryPage> query(WorkFilter filter, std::optional<QString> cursor, int limit, WorkSort sort) override;
};

class LocalWorkItemRepository final : public WorkItemRepository,
                                      public std::enable_shared_from_this<LocalWorkItemRepository> {
public:
    // A read as one statement, for watches and measurements.
    struct Statement {
        QString sql;
        local_db::SqlArgs args;
        QSet<QString> tables;
    };
    explicit LocalWorkItemRepository(WorkRepositoryDeps deps);
    // The null object (NoWorkItemsRepository), for while no organisation is current.
    static std::shared_ptr<WorkItemRepository> noWorkItems();

    // Reads as watches of the organisation database: a first value once the first query has
    // run, then a new one whenever the result differs. Only the tables a read depends on wake it.
    std::unique_ptr<WorkItemsWatch> watchItems(const QString &projectId, const WorkFilter &filter) const override;
    // Open items, and closed ones closed (or else last updated) at or after `closedSince`.
    std::unique_ptr<WorkItemsWatch> watchBoardItems(const QString &projectId, const WorkFilter &filter,
                                                    WorkTime closedSince) const override;
    // Throws WorkArgumentError("limit") for a limit of 0 or below.
    std::unique_ptr<WorkItemsWatch> watchSectionPage(const QString &projectId, const WorkFilter &filter,
                                                     const WorkSection &section,
                                                     const std::optional<WorkPageAfter> &after, int limit) const override;
    std::unique_ptr<WorkRowWatch<WorkSectionTotals>> watchSectionTotals(const QString &projectId,
                                                                        const WorkFilter &filter,
                                                                        const WorkSection &section) const override;
    std::unique_ptr<WorkItemsWatch> watchItemsByIds(const QStringList &ids, bool includeDeleted = false) const override;
    std::unique_ptr<WorkItemsWatch> watchItemsBySourceMessage() const override;
    std::unique_ptr<WorkItemsWatch> watchChildren(const QString &parentId) const override;
    std::unique_ptr<WorkItemsWatch> watchMyWork(const QString &orgId, const QString &userId) const override;
    std::unique_ptr<WorkItemsWatch> watchReportedBy(const QString &orgId, const QString &userId) const override;
    std::unique_ptr<WorkItemsWatch> watchWatchedBy(const QString &orgId, const QString &userId) const override;
    // The item with a queued description save showing the queued text; none when missing or deleted.
    std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> watchItem(const QString &id) const override;
    std::unique_ptr<WorkTablesWatch<WorkItemPresence>> watchPresence(const QString &id) const override;
    std::unique_ptr<WorkTablesWatch<WorkActivityMap>> watchActivity(const QString &projectId) const override;
    std::unique_ptr<WorkRowsWatch<WorkLink>> watchLinks(const QString &itemId) const override;
    std::unique_ptr<WorkRowsWatch<WorkItemPage>> watchDocs(const QString &itemId) const override;
    std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>> watchDraft(const QString &itemId) const override;
    // Keys as written ("ENG-7") to what they name on this device: items in the order asked, then
    // initiatives.
    std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> watchKeysOnDevice(const QList<WorkKeyRef> &refs) const override;
    std::unique_ptr<WorkTablesWatch<QList<WorkRef>>> watchLinkedItemsByPage(const QString &pageId) const override;
    // The project's activity counters in one statement: comments, unread, subtasks and parent.
    static Statement activityStatement(const QString &projectId);
    static Statement sectionTotalsStatement(const QString &projectId, const WorkCondition &filter,
                                            const WorkSection &section);

    // Offline writes.
    QCoro::Task<QString> create(WorkItemDraft draft) override;
    QCoro::Task<void> patch(QString id, WorkRow fields) override;
    QCoro::Task<void> setWatching(QString id, bool watching) override;
    QCoro::Task<void> saveDescription(QString id, QString text, qint64 baseVersion) override;
    QCoro::Task<void> discardDraft(QString id) override;
    QCoro::Task<void> keepRefusedDraft(QString id, QString text, qint64 baseVersion, QString reason) override;

    // Online only: WorkNeedsConnection while offline, before anything else.
    QCoro::Task<void> rerank(QString id, QString rank) override;
    // The moves in order (a drop's plan, planRankDrop): refused offline before any is sent; the
    // first failure stops the rest; one pull afterwards.
    QCoro::Task<WorkRerankResult> rerankMany(QList<RankedItem> moves) override;
    QCoro::Task<void> move(QString id, QString statusId, QString targetProjectId, QString typeId) override;
    QCoro::Task<void> changeType(QString id, QString statusId, QString typeId) override;
    QCoro::Task<void> convert(QString id, std::optional<QString> parentId, QString statusId, QString typeId) override;
    QCoro::Task<void> deleteItem(QString id) override;
    QCoro::Task<void> bulkUpdate(QStringList ids, WorkRow patch) override;
    QCoro::Task<WorkLink> link(QString fromId, QString toId, WorkLinkKind kind) override;
    QCoro::Task<void> unlink(QString linkId) override;
    QCoro::Task<void> linkDoc(QString id, QString pageId) override;
    QCoro::Task<void> unlinkDoc(QString id, QString pageId) override;
    QCoro::Task<QList<WorkEvent>> history(QString id, std::optional<qint64> beforeId) override;
    QCoro::Task<WorkBacklinks> backlinks(QString id) override;
    QCoro::Task<QStringList> watchers(QString id) override;
    // One page of the server-side query over the organisation.
    QCoro::Task<WorkQueryPage> query(WorkFilter filter, std::optional<QString> cursor, int limit, WorkSort sort) override;

    // The filter as a condition for the local reads: today from the clock, "me" the signed-in user.
    WorkCondition condition(const WorkFilter &filter) const;
    // The filter read inside one project: with no projects of its own it is scoped to that one,
    // which the result does not change but lets the text clause read only the project's index.
    WorkCondition projectCondition(const QString &projectId, const WorkFilter &filter) const;
    const QString &orgId() const { return deps_.orgId; }
    // The organisation's live items of live projects that match the filter, the latest change
    // first, at most `limit`.
    std::unique_ptr<WorkItemsWatch> watchOrgItems(const WorkFilter &filter, int limit = 5000) const;

    // Reads. One page of a project's items (optionally of a section), after an item, by rank.
    QCoro::Task<QList<WorkItemSummary>> projectItems(QString projectId, WorkCondition filter,
                                                     std::optional<WorkSection> section = std::nullopt,
                                                     std::optional<WorkPageAfter> after = std::nullopt,
                                                     std::optional<int> limit = std::nullopt,
                                                     std::optional<WorkTime> closedSince = std::nullopt);
    // One run of a statement of this class.
    QCoro::Task<QList<WorkItemSummary>> items(Statement statement);
    QCoro::Task<WorkSectionTotals> sectionTotals(QString projectId, WorkCondition filter, WorkSection section);
    QCoro::Task<std::optional<WorkItem>> item(QString id);
    QCoro::Task<WorkItemPresence> presence(QString id);
    QCoro::Task<std::optional<WorkDescriptionDraft>> draft(QString itemId);

    // Organisation-wide lists of one user: assigned (archived projects kept), reported and watched
    // (items of archived projects and of projects not on the device left out), open items first.
    static Statement myWorkStatement(const QString &orgId, const QString &userId);
    static Statement reportedByStatement(const QString &orgId, const QString &userId);
    static Statement watchedByStatement(const QString &orgId, const QString &userId);
    // Live children of an item, and the items with these ids (duplicates once), by rank.
    static Statement childrenStatement(const QString &parentId);
    // Live items that carry the initiative, whatever their type, by rank.
    static Statement initiativeEpicsStatement(const QString &initiativeId);
    static Statement itemsByIdsStatement(const QStringList &ids, bool includeDeleted);
    static Statement itemsBySourceMessageStatement();
    static Statement projectItemsStatement(const QString &projectId, const WorkCondition &filter,
                                           const std::optional<WorkSection> &section,
                                           const std::optional<WorkPageAfter> &after, std::optional<int> limit,
                                           std::optional<WorkTime> closedSince);

private:
    // One offline write on a repository of the same organisation.
    using StoredWrite = std::function<QCoro::Task<void>(LocalWorkItemRepository &)>;
    // The write, kept and tried again when a full disk refuses it (local_db::storeOrKeep).
    // `fields` are what it changes of item `itemId`, shown over the stored ones while it is kept.
    QCoro::Task<void> keptOnFullDisk(QString id, local_db::UnstoredKind kind, QString text, StoredWrite write,
                                     QString itemId, WorkRow fields);
    static QCoro::Task<void> writeOn(WorkRepositoryDeps deps, StoredWrite write);
    QCoro::Task<void> patchStored(QString id, WorkRow fields);
    QCoro::Task<void> setWatchingStored(QString id, bool watching);
    QCoro::Task<void> saveDescriptionStored(QString id, QString text, qint64 baseVersion);
    QCoro::Task<WorkActor> requireUser() const;
    void online() const;
    void refuseWithoutOrganisation() const;
    QCoro::Task<void> checkWorkflowChange(QString id, QString statusId, QString typeId,
                                          std::optional<QString> targetProjectId);
    QCoro::Task<void> requireLive(local_db::Transaction &tx, QString projectId);
    QCoro::Task<QString> channelOf(local_db::Transaction &tx, QString projectId);
    QCoro::Task<bool> isAdmin(local_db::Transaction &tx, QString projectId, WorkActor actor);
    QCoro::Task<std::optional<WorkRow>> liveRow(local_db::Transaction &tx, QString id);
    void refresh() const;
    // The organisation's queue and the work remote as they are now.
    std::shared_ptr<outbox::Outbox> outbox() const;
    std::shared_ptr<WorkRemote> remote() const;
    qint64 nowMicros() const;

    WorkRepositoryDeps deps_;
    std::unique_ptr<WorkConfigCache> configCache_;  // with a database only
};

// Items of one project, re-read whenever a table the read depends on changes; `changed` fires
// only when the list differs from the previous one.
class WorkItemsWatch : public WorkWatchBase {
    Q_OBJECT
public:
    WorkItemsWatch(local_db::OrgDatabase &db, LocalWorkItemRepository::Statement statement);
    // An empty list, given at once and never again.
    WorkItemsWatch();
    ~WorkItemsWatch() override;
    const QList<WorkItemSummary> &items() const { return items_; }
    bool hasItems() const { return hasValue(); }

private:
    // The stored rows with what the full disk keeps laid over them.
    void show();
    std::unique_ptr<local_db::QueryWatch> watch_;
    QList<WorkItemSummary> stored_;
    QList<WorkItemSummary> items_;
};

}  // namespace vantery::work
