#pragma once

// The painted rows of the Work screens on screen, for the outside-in tests: written through
// the projects trace when they change.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <functional>
#include <utility>

#include "vantery/features/projects/presentation/projects_trace.h"

namespace vantery::work_hub {

inline void traceWorkRows(QWidget *view, const QString &what, const QList<std::pair<QString, QRect>> &rows,
                          const std::function<std::pair<bool, QString>(const QString &)> &state, QString *last) {
    if (!projects::projectsTraceOn()) return;
    QJsonObject keys;
    for (const auto &[key, rect] : rows) {
        const QPoint at = view->mapToGlobal(rect.topLeft());
        const auto [enabled, text] = state ? state(key) : std::pair<bool, QString>{true, QString()};
        keys.insert(key, QJsonArray{at.x(), at.y(), rect.width(), rect.height(), enabled, text});
    }
    const QString line = QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact));
    if (line == *last) return;
    *last = line;
    projects::traceKeysNow(what, keys);
}

}  // namespace vantery::work_hub
