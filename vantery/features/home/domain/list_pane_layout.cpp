/*
 * Reads and writes a list pane's layout as compact JSON and works out what a finished drag stores.
 * toJson leaves out default values, and parse puts the default back for a field that is absent or
 * unusable.
 */
#include "vantery/features/home/domain/list_pane_layout.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <cmath>

namespace vantery {

ListPaneLayout ListPaneLayout::parse(const std::optional<QString> &text) {
    if (!text) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject o = doc.object();
    ListPaneLayout layout;
    const QJsonValue w = o.value(QStringLiteral("width"));
    if (w.isDouble() && std::isfinite(w.toDouble()) && w.toDouble() > 0) layout.width = w.toDouble();
    // Only the JSON value true counts, not 1 or a string.
    layout.collapsed = o.value(QStringLiteral("collapsed")) == QJsonValue(true);
    return layout;
}

QString ListPaneLayout::toJson() const {
    QJsonObject o;
    if (width) o.insert(QStringLiteral("width"), *width);
    if (collapsed) o.insert(QStringLiteral("collapsed"), true);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

double ListPaneSizing::maxListWidth(double available) {
    // The minimum is applied last, which keeps the clamp bounds in afterDrag in order.
    return std::max(std::min(available / 2, kMaxWidth), kMinWidth);
}

std::optional<double> ListPaneSizing::widthToKeep(double x, double preferred) {
    if (std::abs(x - preferred) < 0.5) return std::nullopt;
    return std::round(x);
}

ListPaneLayout ListPaneSizing::afterDrag(double dragWidth, double dragStartWidth, double preferred, double available) {
    if (dragWidth >= kCollapseBelow) {
        return {widthToKeep(std::clamp(dragWidth, kMinWidth, maxListWidth(available)), preferred), false};
    }
    // A collapse keeps the width from before the drag, not the narrow end point, so the pane can
    // reopen at it.
    return {widthToKeep(dragStartWidth, preferred), true};
}

}  // namespace vantery
