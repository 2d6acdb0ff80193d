#pragma once

// The history of an item as sentences: who did what, one plain sentence per event, with the
// names the device knows (members, statuses, types, item keys). Names that come from people or
// other systems are isolated so they cannot turn the sentence around.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

inline constexpr int kHistoryPage = 50;

struct HistoryNames {
    AppLocalizations l10n;
    std::optional<ProjectConfig> config;
    QHash<QString, MemberProfile> members;
    QHash<QString, QString> itemKeys;     // by item id
    QHash<QString, QString> projectKeys;  // by project id
};

// The text wrapped in first-strong isolates.
QString isolated(const QString &text);
// The actor: a member's name (via an agent when one acted for them), "a former member", or for
// a system event GitHub, Feedback or the product.
QString historyActor(const HistoryNames &names, const WorkEvent &event);
QString historySentence(const HistoryNames &names, const WorkEvent &event);
// A full page means there may be older events.
inline bool historyHasMore(qsizetype pageSize) { return pageSize >= kHistoryPage; }

}  // namespace vantery::work
