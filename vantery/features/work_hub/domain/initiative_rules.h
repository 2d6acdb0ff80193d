#pragma once

// Initiatives as the work area reasons about them: who may do what, how far their epics are,
// what the form hands back and which columns an edit changes; and the choices of the work
// search (its mode and sort fields).

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtGui/QColor>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_hub {

// The default prefix while the organisation has no current initiative prefix.
inline const QString kDefaultInitiativePrefix = QStringLiteral("INIT");

struct InitiativeAccess {
    std::optional<OrgRole> role;
    std::optional<QString> userId;

    bool isGuest() const { return !role || *role == OrgRole::guest; }
    bool isStaff() const { return !isGuest(); }
    bool canCreate() const { return isStaff(); }
    bool canRenamePrefix() const { return role == OrgRole::owner || role == OrgRole::admin; }
    bool canEdit(const work::Initiative &initiative) const;
    friend bool operator==(const InitiativeAccess &, const InitiativeAccess &) = default;
};

struct WorkProgress {
    qint64 done = 0;
    qint64 total = 0;
    // Canceled items are skipped; every other item counts, done ones also as done.
    WorkProgress plus(const QList<work::WorkItemSummary> &items) const;
    friend bool operator==(const WorkProgress &, const WorkProgress &) = default;
};

// What the initiative form hands back.
struct InitiativeValues {
    QString name;         // trimmed
    QString description;  // as typed
    std::optional<QString> ownerId;
    work::InitiativeStatus status = work::InitiativeStatus::planned;
    std::optional<work::WorkDate> startDate;
    std::optional<work::WorkDate> targetDate;

    static InitiativeValues of(const work::Initiative &initiative);
    // A new initiative: planned, owned by `me`, no dates.
    static InitiativeValues fresh(const std::optional<QString> &me);
    // The changed columns in the order name, description, owner_id, status, start_date,
    // target_date; empty when nothing changed.
    QJsonObject changesFrom(const work::Initiative &initiative) const;
};

// The form's verdict: valid when the trimmed name is not empty and the target is not before
// the start; `datesInvalid` only when the dates alone are to blame.
struct InitiativeFormCheck {
    bool valid = false;
    bool datesInvalid = false;
};
InitiativeFormCheck checkInitiativeForm(const QString &name, const std::optional<work::WorkDate> &start,
                                        const std::optional<work::WorkDate> &target);
inline constexpr int kInitiativeNameMax = 120;

// "2026-03-05T09:30:00.000000Z": the archive time in UTC with six fraction digits.
QString initiativeArchiveTime(const QDateTime &now);

// Active, planned, done, canceled: the order of the list's groups.
QList<work::InitiativeStatus> initiativeGroupOrder();
QString initiativeStatusName(const AppLocalizations &l10n, work::InitiativeStatus status);
QColor initiativeStatusColor(work::InitiativeStatus status);

// The search section's mode: a filter with conditions beside its text, else text with a
// letter or digit, else the start page.
enum class WorkSearchMode { start, text, filter };
bool workSearchHasConditions(const work::WorkFilter &filter);
WorkSearchMode workSearchModeOf(const work::WorkFilter &filter);
// The sort fields the search offers for a filter; a project missing from `projects` counts as
// planning in sprints and releases.
QStringList workHubSortFieldsFor(const work::WorkFilter &filter, const QHash<QString, work::Project> &projects);
// A table header's click: the same field flips its direction; another starts descending for
// "updated_at" and "priority", else ascending.
work::WorkSort workHubSortBy(const work::WorkSort &current, const QString &field);
// The results' sort for a view's: a rank sort runs as "updated_at" descending.
work::WorkSort workHubSortOf(const work::WorkSort &viewSort);

}  // namespace vantery::work_hub
