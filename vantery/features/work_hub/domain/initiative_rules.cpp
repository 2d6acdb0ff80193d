/*
 * Holds the rules behind the initiative form, its status display, and the search and sorting of
 * the work hub, with no shared state. InitiativeValues carries the form: of() fills it from an
 * initiative, fresh() starts an empty one with an owner, and changesFrom() lists what differs as
 * JSON. That comparison does not validate; checkInitiativeForm does so separately. The search and
 * sort functions only read a filter or sort and return a new value.
 */
#include "vantery/features/work_hub/domain/initiative_rules.h"

#include <QtCore/QTimeZone>

#include "vantery/core/models/work/work_category_colors.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InitiativeStatus;
using work::WorkStatusCategory;

bool InitiativeAccess::canEdit(const work::Initiative &initiative) const {
    // Tested before the role, so a limited initiative stays closed even to an owner or admin of
    // the organisation.
    if (isGuest() || initiative.limited) return false;
    if (role == OrgRole::owner || role == OrgRole::admin) return true;
    // Both ids must be present; a missing user id and a missing owner id do not count as a match.
    return userId && initiative.ownerId && *userId == *initiative.ownerId;
}

// Adds to a copy, so a count can be built up over several lists. Canceled items enter neither
// number: 2 done of 5, plus one done, one started and one canceled item, gives 3 of 7.
WorkProgress WorkProgress::plus(const QList<work::WorkItemSummary> &items) const {
    WorkProgress out = *this;
    for (const work::WorkItemSummary &item : items) {
        if (item.statusCategory == WorkStatusCategory::canceled) continue;
        ++out.total;
        if (item.statusCategory == WorkStatusCategory::done) ++out.done;
    }
    return out;
}

InitiativeValues InitiativeValues::of(const work::Initiative &initiative) {
    // The values are given by position, so their order must follow the order of the struct's
    // members.
    return InitiativeValues{initiative.name.written(), initiative.description.value_or(QString()),
                            initiative.ownerId,        initiative.initiativeStatus(),
                            initiative.startDate,      initiative.targetDate};
}

InitiativeValues InitiativeValues::fresh(const std::optional<QString> &me) {
    InitiativeValues v;
    v.ownerId = me;
    return v;
}

namespace {
// In changesFrom a null means the date was cleared, while an absent key means it was not changed.
QJsonValue dateValue(const std::optional<work::WorkDate> &date) {
    return date ? QJsonValue(date->toJson()) : QJsonValue(QJsonValue::Null);
}
}  // namespace

// An unchanged form gives an empty object. The name is compared and written trimmed, the
// description as typed, and a missing description equals an empty one.
QJsonObject InitiativeValues::changesFrom(const work::Initiative &initiative) const {
    QJsonObject out;
    const QString trimmed = name.trimmed();
    if (trimmed != initiative.name.written()) out.insert(QStringLiteral("name"), trimmed);
    if (description != initiative.description.value_or(QString())) out.insert(QStringLiteral("description"), description);
    if (ownerId != initiative.ownerId)
        out.insert(QStringLiteral("owner_id"), ownerId ? QJsonValue(*ownerId) : QJsonValue(QJsonValue::Null));
    if (status != initiative.initiativeStatus()) out.insert(QStringLiteral("status"), work::wireName(status));
    if (startDate != initiative.startDate) out.insert(QStringLiteral("start_date"), dateValue(startDate));
    if (targetDate != initiative.targetDate) out.insert(QStringLiteral("target_date"), dateValue(targetDate));
    return out;
}

InitiativeFormCheck checkInitiativeForm(const QString &name, const std::optional<work::WorkDate> &start,
                                        const std::optional<work::WorkDate> &target) {
    // A missing date cannot conflict, and the same day for both is allowed because daysUntil is
    // then 0.
    const bool datesOk = !start || !target || start->daysUntil(*target) >= 0;
    // QString::size counts UTF-16 units, so a character such as an emoji can use up two or more of
    // the limit.
    const bool named = !name.trimmed().isEmpty() && name.trimmed().size() <= kInitiativeNameMax;
    // The second value reports wrong dates only once a name is typed; before that the form is just
    // not valid.
    return InitiativeFormCheck{named && datesOk, !name.trimmed().isEmpty() && !datesOk};
}

QString initiativeArchiveTime(const QDateTime &now) {
    const QDateTime utc = now.toUTC();
    // Qt gives milliseconds, and the fixed zeros extend them to six digits. 12:00:00.123 at UTC+2
    // becomes 10:00:00.123000Z; without toUTC first, the Z would be false.
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000Z");
}

QList<InitiativeStatus> initiativeGroupOrder() {
    return {InitiativeStatus::active, InitiativeStatus::planned, InitiativeStatus::done, InitiativeStatus::canceled};
}

QString initiativeStatusName(const AppLocalizations &l10n, InitiativeStatus status) {
    switch (status) {
    case InitiativeStatus::planned: return l10n.initiativeStatusPlanned();
    case InitiativeStatus::active: return l10n.initiativeStatusActive();
    case InitiativeStatus::done: return l10n.initiativeStatusDone();
    case InitiativeStatus::canceled: break;
    }
    return l10n.initiativeStatusCanceled();
}

QColor initiativeStatusColor(InitiativeStatus status) {
    switch (status) {
    case InitiativeStatus::planned: return work::workCategoryColor(WorkStatusCategory::notStarted);
    case InitiativeStatus::active: return work::workCategoryColor(WorkStatusCategory::started);
    case InitiativeStatus::done: return work::workCategoryColor(WorkStatusCategory::done);
    case InitiativeStatus::canceled: break;
    }
    return work::workCategoryColor(WorkStatusCategory::canceled);
}

bool workSearchHasConditions(const work::WorkFilter &filter) {
    work::WorkFilter rest = filter;
    rest.text.reset();
    return !rest.isEmpty();
}

WorkSearchMode workSearchModeOf(const work::WorkFilter &filter) {
    // Any condition besides text decides the mode, whatever the text holds.
    if (workSearchHasConditions(filter)) return WorkSearchMode::filter;
    const QString text = filter.text.value_or(QString());
    for (const QChar c : text) {
        // One letter or digit is enough to search: "a-" is text, while "--" stays on the start
        // view.
        if (c.isLetterOrNumber()) return WorkSearchMode::text;
    }
    return WorkSearchMode::start;
}

QStringList workHubSortFieldsFor(const work::WorkFilter &filter, const QHash<QString, work::Project> &projects) {
    const QStringList common{QStringLiteral("updated_at"), QStringLiteral("created_at"), QStringLiteral("due_date"),
                             QStringLiteral("priority"), QStringLiteral("status_category"), QStringLiteral("assignee")};
    const QStringList tail{QStringLiteral("number"), QStringLiteral("title")};
    // The type, sprint and release fields are offered only when the filter names exactly one
    // project.
    if (filter.projects.size() != 1) return common + tail;
    QStringList out = common;
    out << QStringLiteral("type");
    const auto it = projects.constFind(filter.projects.front());
    // A project not found in the hash is treated as having both features, so its fields are still
    // offered.
    if (it == projects.constEnd() || it->sprintsEnabled) out << QStringLiteral("sprint");
    if (it == projects.constEnd() || it->releasesEnabled) out << QStringLiteral("fix_release");
    return out + tail;
}

work::WorkSort workHubSortBy(const work::WorkSort &current, const QString &field) {
    // Choosing the leading field again flips its direction. The result has a single key, so
    // further keys of the current sort are dropped.
    if (!current.keys.isEmpty() && current.keys.first().field == field)
        return work::WorkSort{{work::WorkSortKey{field, !current.keys.first().descending}}};
    // A newly chosen field starts ascending except for these two: "title" goes ascending, then
    // descending on the second choice, and "priority" the other way round.
    const bool descending = field == QLatin1String("updated_at") || field == QLatin1String("priority");
    return work::WorkSort{{work::WorkSortKey{field, descending}}};
}

work::WorkSort workHubSortOf(const work::WorkSort &viewSort) {
    // A rank sort is replaced by last update, newest first; other sorts pass unchanged.
    if (work::isRankSort(viewSort)) return work::WorkSort{{work::WorkSortKey{QStringLiteral("updated_at"), true}}};
    return viewSort;
}

}  // namespace vantery::work_hub
