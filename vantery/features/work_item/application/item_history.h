#pragma once

// The history of an item as sentences: who did what, one plain sentence per event, with the
// names the device knows (members, statuses, types, item keys). Names that come from people or
// other systems are isolated so they cannot turn the sentence around.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

inline constexpr int kHistoryPage = 50;

struct HistoryNames {
    AppLocalizations l10n;
    std::optional<ProjectConfig> config;
    QHash<QString, MemberProfile> members;
    QHash<QString, QString> itemKeys;     // by item id
    QHash<QString, QString> projectKeys;  // by project id
    // Dates, numbers and lists in the user's locale; plain texts without it.
    std::optional<AppFormats> formats;
    EstimateScale estimateScale = EstimateScale::points;  // the item's project's
    QHash<QString, Sprint> sprints;                       // of the item's project, by id
    QHash<QString, Release> releases;                     // of the item's project, by id
    QHash<QString, Initiative> initiatives;               // the named ones the device holds
    std::optional<QString> initiativePrefix;
    AppDirectory apps;
};

// The ids the events name, to be looked up: items (link ends, parents), projects (moves) and
// initiatives.
struct HistoryReferences {
    QSet<QString> initiatives;
    QSet<QString> items;
    QSet<QString> projects;
    friend bool operator==(const HistoryReferences &, const HistoryReferences &) = default;
};
HistoryReferences historyReferences(const QList<WorkEvent> &events);

// The select key of a changed column's words ("type", "dueDate", ...), none for other columns.
std::optional<QString> historyFieldKey(const QString &field);
// The sprint whose start caused the event, when the details say so.
std::optional<QString> sprintStartName(const HistoryNames &names, const WorkEvent &event);

// The actor: a member's name (via an agent when one acted for them), "a former member", or for
// a system event GitHub, Feedback or the product.
QString historyActor(const HistoryNames &names, const WorkEvent &event);
QString historySentence(const HistoryNames &names, const WorkEvent &event);
// The sentence, with " · when Sprint 4 started" for a change a sprint start made.
QString historyEventText(const HistoryNames &names, const WorkEvent &event);
// A full page means there may be older events.
inline bool historyHasMore(qsizetype pageSize) { return pageSize >= kHistoryPage; }

}  // namespace vantery::work
