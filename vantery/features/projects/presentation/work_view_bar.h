#pragma once

// The rules of the bar above a work view: which form it takes, how wide its search field is,
// which sort fields the list offers and what choosing one sorts by.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_view.h"

namespace vantery::projects {

// Below 640 the bar is compact; from 640 too while the width is at most one at which the wide
// search field came out narrower than 120.
bool workViewBarIsCompact(qreal width, const std::optional<qreal> &squeezedAt);
constexpr qreal kWorkViewBarSqueezed = 120;
// The wide search field takes what the controls and actions leave, at most 280.
qreal workViewBarSearchWidth(qreal width, qreal controls, qreal actions);

// The list's sort fields; sprint and fix version only where the project plans with them.
QStringList workListSortFieldsFor(const std::optional<work::Project> &project);
// Choosing `field`: "rank" always ascending; the current first field flips; another starts
// descending only when in `descendingSorts`. The choice is the whole sort.
work::WorkSort workSortChoice(const work::WorkSort &current, const QString &field,
                              const QSet<QString> &descendingSorts = {});

// The list's groupings: status, assignee, priority, type, then sprint and fix version where
// the project plans with them; fields the configuration cannot group by are left out.
QStringList workListGroupings(const std::optional<work::ProjectConfig> &config, const std::optional<work::Project> &project);

// The list's optional columns, in the order rows show them.
QStringList workListColumnChoices();
// The columns after toggling `column`: in the choices' order, dropping columns not offered.
QStringList workToggledColumns(const QStringList &choices, const QStringList &shown, const QString &column);

}  // namespace vantery::projects
