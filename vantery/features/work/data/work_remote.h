/*
 * Declares the server side of work items twice: an abstract set of operations and one Supabase
 * class that carries them out. Callers get the abstract type through the provider at the end, so
 * they depend on the operations and not on the client behind them. Apart from the lookup of the
 * user's id, an operation is a coroutine that takes its arguments by value, because its body can
 * still be running after the caller's own variables are gone. Results come back as model types or
 * raw JSON rows, and expected outcomes such as a description conflict are values, not exceptions.
 * In the Supabase class the private helpers split the traffic into table requests and procedures.
 */
#pragma once

// Every backend operation on work items: the replay of queued item writes and the online-only
// item operations. It holds no state, never touches the local database and never tests the
// connection; every table request and every procedure runs under the request limits (30 s,
// and the next loss of connection), and every failure leaves as WorkException or AppException.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/models/work/planning_results.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
// Forward declarations are enough here, since these types appear only behind pointers, references
// and function signatures. A source file that calls into them has to include their own headers.
class DeviceTimeZoneSource;
class PostgrestQuery;
class SupabaseClient;
}  // namespace vantery

namespace vantery::work {

// First alternative of the outcome variant, so a default-constructed DescriptionOutcome already
// reads as a save at version 1. Code that builds an outcome has to set it explicitly on every
// path.
struct DescriptionSaved {
    qint64 version = 1;
};
// Carries a text together with its version, so the handler of a conflict has both in hand without
// another fetch.
struct DescriptionConflict {
    QString description;
    qint64 version = 1;
};
// Holds no data because the type itself is the answer. A std::visit over the outcome must accept
// this case too, or it does not compile.
struct DescriptionGone {};
using DescriptionOutcome = std::variant<DescriptionSaved, DescriptionConflict, DescriptionGone>;

// A QCoro task starts running as soon as the method is called and rethrows its failure where it is
// awaited. A task that is dropped without being awaited therefore also drops its exception.
class WorkRemote {
public:
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~WorkRemote() = default;

    // The stored row; a replay of a creation that already reached the server gives our own row.
    virtual QCoro::Task<QJsonObject> insertItem(QJsonObject row) = 0;
    // No changes only reads the item. None when no row came back.
    virtual QCoro::Task<std::optional<QJsonObject>> patchItem(QString id, QJsonObject changes) = 0;
    virtual QCoro::Task<std::optional<QJsonObject>> fetchItem(QString id) = 0;
    // The base version ties the new text to the state it was edited from. Callers must handle all
    // three outcomes: a return without an exception does not by itself mean that the text was
    // stored.
    virtual QCoro::Task<DescriptionOutcome> saveDescription(QString id, QString description, qint64 baseVersion) = 0;
    // Takes the wanted state, not a toggle, so repeating a call asks for the same result again.
    virtual QCoro::Task<void> setWatching(QString itemId, bool watching) = 0;

    virtual QCoro::Task<WorkLink> link(QString fromItemId, QString toItemId, WorkLinkKind kind) = 0;
    // Needs the id of the link itself, which comes back in the WorkLink from link(). The two item
    // ids are not enough, whereas unlinkDoc() works from its item and page pair.
    virtual QCoro::Task<void> unlink(QString linkId) = 0;
    virtual QCoro::Task<void> linkDoc(QString itemId, QString pageId) = 0;
    virtual QCoro::Task<void> unlinkDoc(QString itemId, QString pageId) = 0;
    // The rank must be in the backend's canonical form and short: "a0V" is accepted, while "a10"
    // and a text of 65 characters are refused as work_rank_invalid.
    virtual QCoro::Task<void> rerank(QString itemId, QString rank) = 0;
    virtual QCoro::Task<void> linkEpic(QString itemId, std::optional<QString> initiativeId) = 0;
    // Four strings in a row, so the compiler cannot catch a swapped pair. The order is item,
    // status, project, type; changeType() has the same order without the project.
    virtual QCoro::Task<void> move(QString itemId, QString statusId, QString targetProjectId, QString typeId) = 0;
    virtual QCoro::Task<void> changeType(QString itemId, QString statusId, QString typeId) = 0;
    // The optional parent comes second, before the status, so this call does not line up with
    // changeType().
    virtual QCoro::Task<void> convert(QString itemId, std::optional<QString> parentId, QString statusId,
                                      QString typeId) = 0;
    virtual QCoro::Task<void> deleteItem(QString itemId) = 0;
    // One patch is shared by all the ids; items that need different values need separate calls.
    virtual QCoro::Task<void> bulkUpdate(QStringList ids, QJsonObject patch) = 0;
    virtual QCoro::Task<QStringList> watchers(QString itemId) = 0;
    virtual QCoro::Task<QList<WorkEvent>> history(QString itemId, std::optional<qint64> beforeId) = 0;
    virtual QCoro::Task<WorkBacklinks> backlinks(QString itemId) = 0;
    virtual QCoro::Task<WorkBacklinks> initiativeBacklinks(QString initiativeId) = 0;
    virtual QCoro::Task<QList<WorkRefPeek>> refPeeks(QString orgId, QStringList refs) = 0;
    virtual QCoro::Task<QString> createFromMessage(QString messageId, QJsonObject fields, QString projectId) = 0;
    virtual QCoro::Task<QString> shareComment(QString messageId) = 0;
    // Raw hits of the server's item search (each a map), best first.
    virtual QCoro::Task<QList<QJsonObject>> search(QString orgId, QString query, int limit,
                                                   std::optional<QString> projectId) = 0;
    // The signed-in user's id; fails with the missing-session error without one.
    // A server-side page of items; a bare list answer is the last page.
    virtual QCoro::Task<WorkQueryPage> query(WorkFilter filter, std::optional<QString> cursor, int limit, QString orgId,
                                             WorkSort sort) = 0;
    // What a key names on the server, none when nothing.
    virtual QCoro::Task<std::optional<WorkKeyTarget>> resolveKey(QString orgId, QString key, qint64 number) = 0;
    // The one operation that is not a coroutine: it answers at once, and its failure is thrown at
    // the call itself, not at an await.
    virtual QString currentUserId() const = 0;

    // Saved filters: an update of the filter's row, or a new row when it has no id or no row
    // was updated (id and owner left to the backend).
    virtual QCoro::Task<SavedFilter> saveFilter(SavedFilter filter) = 0;
    virtual QCoro::Task<void> deleteFilter(QString id) = 0;
    virtual QCoro::Task<QList<ProjectDirectoryEntry>> projectDirectory(QString orgId) = 0;
    // Work inbox marks, stamped with the device's own time; no ids send nothing.
    virtual QCoro::Task<void> markInboxRead(QStringList ids) = 0;
    // Covers the user's rows of this organisation and also those with no organisation at all, but
    // no other user's rows.
    virtual QCoro::Task<void> markAllInboxRead(QString orgId) = 0;

    // The owner goes in with the insert, so no second request follows to set it. It may be someone
    // other than the caller.
    virtual QCoro::Task<Initiative> createInitiative(QString orgId, QString description, QString name,
                                                     std::optional<QString> ownerId, std::optional<WorkDate> startDate,
                                                     InitiativeStatus status, std::optional<WorkDate> targetDate) = 0;
    // Refused with code 42501 when the caller is neither the owner nor an admin, and with P0002
    // when the id names no initiative.
    virtual QCoro::Task<void> updateInitiative(QString id, QJsonObject changes) = 0;

    // Takes no name or number: the backend numbers the sprints of a project, and the second one
    // comes back as "Sprint 2".
    virtual QCoro::Task<Sprint> createSprint(QString projectId) = 0;
    virtual QCoro::Task<SprintStartPlan> previewSprintStart(QString sprintId) = 0;
    // The end date comes before the start date here, although the request sends the start first.
    // Both are WorkDate, so swapped arguments compile. Refused while another sprint of the project
    // is active, and for a sprint that was already completed.
    virtual QCoro::Task<void> startSprint(QString sprintId, WorkDate endsOn, std::optional<QString> goal,
                                          WorkDate startsOn) = 0;
    // Moves the open items to where carryTo points; finished ones are not carried. The result
    // tells how many moved and to which sprint.
    virtual QCoro::Task<SprintCompletion> completeSprint(QString sprintId, SprintCarryTo carryTo) = 0;
    // A name already used in the project is refused even with spaces around it, and so is a start
    // date later than the target date.
    virtual QCoro::Task<Release> createRelease(QString projectId, std::optional<QString> description, QString name,
                                               std::optional<WorkDate> startDate,
                                               std::optional<WorkDate> targetDate) = 0;
    virtual QCoro::Task<void> releaseVersion(QString releaseId, std::optional<QString> moveOpenTo,
                                             WorkDate releasedOn) = 0;
    // Changes are keyed by column name, such as target_date. The date order is checked against the
    // stored values as well, so sending one date alone can be refused.
    virtual QCoro::Task<void> updateRelease(QString releaseId, QJsonObject changes) = 0;
    // Refused with work_release_archived while the release is archived; restore it first.
    virtual QCoro::Task<void> reopenRelease(QString releaseId) = 0;
    virtual QCoro::Task<void> archiveRelease(QString releaseId) = 0;
    // A release that had been released before it was archived comes back as released.
    virtual QCoro::Task<void> restoreRelease(QString releaseId) = 0;
    virtual QCoro::Task<SprintReport> sprintReport(QString sprintId) = 0;
    virtual QCoro::Task<BurnUp> burnUp(QString releaseId) = 0;
    // The last six sprints.
    virtual QCoro::Task<Velocity> velocity(QString projectId) = 0;
    // Without a page version the request still carries the parameter, as an explicit null.
    virtual QCoro::Task<ReleaseNotesResult> generateNotes(QString releaseId, QString locale,
                                                          std::optional<qint64> pageVersion) = 0;
};

// Keeps no state between calls beyond what the constructor was given. Note that byId takes its
// parameter name as a raw pointer, which must stay valid until the task has finished; a string
// literal does.
class SupabaseWorkRemote final : public WorkRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    using NowFn = std::function<QDateTime()>;
    // The clock and the zone source may be left out and then arrive as an empty function and a
    // null pointer. An empty std::function throws when called, so the default has to be dealt with
    // before the time is read.
    SupabaseWorkRemote(ClientReader client, RequestLimits limits, NowFn now = {},
                       std::shared_ptr<DeviceTimeZoneSource> zone = nullptr);

    // These must repeat the interface's signatures exactly; override turns any drift between the
    // two lists into a compile error.
    QCoro::Task<QJsonObject> insertItem(QJsonObject row) override;
    QCoro::Task<std::optional<QJsonObject>> patchItem(QString id, QJsonObject changes) override;
    QCoro::Task<std::optional<QJsonObject>> fetchItem(QString id) override;
    QCoro::Task<DescriptionOutcome> saveDescription(QString id, QString description, qint64 baseVersion) override;
    QCoro::Task<void> setWatching(QString itemId, bool watching) override;
    QCoro::Task<WorkLink> link(QString fromItemId, QString toItemId, WorkLinkKind kind) override;
    QCoro::Task<void> unlink(QString linkId) override;
    QCoro::Task<void> linkDoc(QString itemId, QString pageId) override;
    QCoro::Task<void> unlinkDoc(QString itemId, QString pageId) override;
    QCoro::Task<void> rerank(QString itemId, QString rank) override;
    QCoro::Task<void> linkEpic(QString itemId, std::optional<QString> initiativeId) override;
    QCoro::Task<void> move(QString itemId, QString statusId, QString targetProjectId, QString typeId) override;
    QCoro::Task<void> changeType(QString itemId, QString statusId, QString typeId) override;
    QCoro::Task<void> convert(QString itemId, std::optional<QString> parentId, QString statusId,
                              QString typeId) override;
    QCoro::Task<void> deleteItem(QString itemId) override;
    QCoro::Task<void> bulkUpdate(QStringList ids, QJsonObject patch) override;
    QCoro::Task<QStringList> watchers(QString itemId) override;
    QCoro::Task<QList<WorkEvent>> history(QString itemId, std::optional<qint64> beforeId) override;
    QCoro::Task<WorkBacklinks> backlinks(QString itemId) override;
    QCoro::Task<WorkBacklinks> initiativeBacklinks(QString initiativeId) override;
    QCoro::Task<QList<WorkRefPeek>> refPeeks(QString orgId, QStringList refs) override;
    QCoro::Task<QString> createFromMessage(QString messageId, QJsonObject fields, QString projectId) override;
    QCoro::Task<QString> shareComment(QString messageId) override;
    QCoro::Task<QList<QJsonObject>> search(QString orgId, QString query, int limit,
                                           std::optional<QString> projectId) override;
    QCoro::Task<WorkQueryPage> query(WorkFilter filter, std::optional<QString> cursor, int limit, QString orgId,
                                     WorkSort sort) override;
    QCoro::Task<std::optional<WorkKeyTarget>> resolveKey(QString orgId, QString key, qint64 number) override;
    QString currentUserId() const override;

    QCoro::Task<SavedFilter> saveFilter(SavedFilter filter) override;
    QCoro::Task<void> deleteFilter(QString id) override;
    QCoro::Task<QList<ProjectDirectoryEntry>> projectDirectory(QString orgId) override;
    QCoro::Task<void> markInboxRead(QStringList ids) override;
    QCoro::Task<void> markAllInboxRead(QString orgId) override;

    QCoro::Task<Initiative> createInitiative(QString orgId, QString description, QString name,
                                                     std::optional<QString> ownerId, std::optional<WorkDate> startDate,
                                                     InitiativeStatus status, std::optional<WorkDate> targetDate) override;
    QCoro::Task<void> updateInitiative(QString id, QJsonObject changes) override;

    QCoro::Task<Sprint> createSprint(QString projectId) override;
    QCoro::Task<SprintStartPlan> previewSprintStart(QString sprintId) override;
    QCoro::Task<void> startSprint(QString sprintId, WorkDate endsOn, std::optional<QString> goal,
                                          WorkDate startsOn) override;
    QCoro::Task<SprintCompletion> completeSprint(QString sprintId, SprintCarryTo carryTo) override;
    QCoro::Task<Release> createRelease(QString projectId, std::optional<QString> description, QString name,
                                               std::optional<WorkDate> startDate,
                                               std::optional<WorkDate> targetDate) override;
    QCoro::Task<void> releaseVersion(QString releaseId, std::optional<QString> moveOpenTo,
                                             WorkDate releasedOn) override;
    QCoro::Task<void> updateRelease(QString releaseId, QJsonObject changes) override;
    QCoro::Task<void> reopenRelease(QString releaseId) override;
    QCoro::Task<void> archiveRelease(QString releaseId) override;
    QCoro::Task<void> restoreRelease(QString releaseId) override;
    QCoro::Task<SprintReport> sprintReport(QString sprintId) override;
    QCoro::Task<BurnUp> burnUp(QString releaseId) override;
    QCoro::Task<Velocity> velocity(QString projectId) override;
    QCoro::Task<ReleaseNotesResult> generateNotes(QString releaseId, QString locale,
                                                          std::optional<qint64> pageVersion) override;


private:
    using Build = std::function<void(PostgrestQuery &)>;
    // One table request under the limits.
    QCoro::Task<QJsonValue> bounded(QString table, Build build) const;
    // One procedure under the limits; `params` is an object whose key order is sent as it stands.
    QCoro::Task<QJsonValue> procedure(QString name, Json params) const;
    QCoro::Task<std::optional<QJsonObject>> ownItem(QString id) const;
    QCoro::Task<void> updateRow(QString table, QString id, QJsonObject changes) const;
    // A procedure of one id parameter whose answer is not read.
    QCoro::Task<QJsonValue> byId(QString name, const char *param, QString id) const;
    // p_now, and p_time_zone when the device's zone is known.
    QCoro::Task<Json> when() const;

    // A function that yields the client, not the client itself. The raw pointer it returns gives
    // this class no ownership.
    ClientReader client_;
    RequestLimits limits_;
    NowFn now_;
    std::shared_ptr<DeviceTimeZoneSource> zone_;
};

// Hands out the interface type, so code reading the provider cannot reach anything specific to
// Supabase.
extern const Provider<std::shared_ptr<WorkRemote>> workRemoteProvider;

}  // namespace vantery::work
