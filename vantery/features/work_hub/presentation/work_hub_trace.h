#pragma once

// The painted rows of the Work screens on screen, for the outside-in tests: written through
// the projects trace when they change.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRect>
#include <QtWidgets/QListView>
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

// The keyed rows (key under `keyRole`) of a list view that are on screen.
inline QList<std::pair<QString, QRect>> keyedListRows(QListView *list, int keyRole) {
    QList<std::pair<QString, QRect>> out;
    if (!list->model()) return out;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        const QModelIndex index = list->model()->index(r, 0);
        const QString key = index.data(keyRole).toString();
        const QRect rect = list->visualRect(index);
        if (!key.isEmpty() && rect.intersects(list->viewport()->rect())) out.push_back({key, rect});
    }
    return out;
}

inline void traceListRows(QListView *list, const QString &what, int keyRole, QString *last) {
    // A view not on screen (another instance of the screen, or hidden) says nothing.
    if (!projects::projectsTraceOn() || !list->isVisible()) return;
    traceWorkRows(list->viewport(), what, keyedListRows(list, keyRole),
                  [list, keyRole](const QString &key) {
                      for (int r = 0; r < list->model()->rowCount(); ++r) {
                          const QModelIndex index = list->model()->index(r, 0);
                          if (index.data(keyRole).toString() == key) return std::pair<bool, QString>{true, index.data().toString()};
                      }
                      return std::pair<bool, QString>{true, QString()};
                  },
                  last);
}

}  // namespace vantery::work_hub
