#pragma once

// The planning records work views read for sorting, grouping and titles: sprints, releases and
// initiatives, as far as the work views need them.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/work_values.h"

namespace vantery::work {

struct Sprint {
    QString id;
    QString projectId;
    qint64 number = 0;
    QString name;
    QString state;  // "planned", "active" or "completed"
    std::optional<WorkDate> startDate;
    std::optional<WorkDate> endDate;
    friend bool operator==(const Sprint &, const Sprint &) = default;
};

struct Release {
    QString id;
    QString projectId;
    QString name;
    QString status;
    std::optional<WorkDate> targetDate;
    friend bool operator==(const Release &, const Release &) = default;
};

struct Initiative {
    QString id;
    QString orgId;
    qint64 number = 0;
    QString name;
    QString status;
    std::optional<WorkTime> archivedAt;
    friend bool operator==(const Initiative &, const Initiative &) = default;
};

}  // namespace vantery::work
