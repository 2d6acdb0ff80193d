#pragma once

#include <QtGui/QRgb>

#include "vantery/core/models/work/work_enums.h"

namespace vantery::work {

// The fixed dot colour of a status category, the same in every theme.
inline QRgb workCategoryColor(WorkStatusCategory category) {
    switch (category) {
        case WorkStatusCategory::notStarted:
            return 0xFF8A8F98;
        case WorkStatusCategory::started:
            return 0xFF2563EB;
        case WorkStatusCategory::done:
            return 0xFF16A34A;
        case WorkStatusCategory::canceled:
            return 0xFF9CA3AF;
    }
    return 0xFF8A8F98;
}

}  // namespace vantery::work
