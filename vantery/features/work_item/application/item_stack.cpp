#include "vantery/features/work_item/application/item_stack.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>
#include <algorithm>

#include "vantery/core/router/routes.h"

namespace vantery::work {

QSize itemOverlaySize(QSize area) {
    if (area.width() < 840) return area;
    return QSize(std::min(area.width() - 64, 1600), std::max(area.height() - 48, 0));
}

QRect itemOverlayArea(QRect host, QSize overlay, bool coverWindow) {
    if (overlay.width() < 840) return host;
    if (!coverWindow && host.width() >= 840) return host;
    return QRect(QPoint(0, 0), overlay);
}

bool ItemStack::open(const QString &itemId, const std::optional<QString> &channelId,
                     const std::optional<QString> &commentId, bool inOverlay) {
    if (!inOverlay || _entries.isEmpty()) {
        if (_entries.size() == 1 && _entries.first().itemId == itemId) {
            if (_entries.first().commentId == commentId) return false;
            _entries.first().commentId = commentId;
            return true;
        }
        _entries = {ItemStackEntry{itemId, commentId, channelId, std::nullopt}};
        return true;
    }
    ItemStackEntry &top = _entries.last();
    if (top.itemId == itemId) {
        if (!commentId || commentId == top.commentId) return false;
        top.commentId = commentId;
        return true;
    }
    _entries.push_back(ItemStackEntry{itemId, commentId, channelId, std::nullopt});
    while (_entries.size() > kItemStackMax) _entries.removeFirst();
    return true;
}

bool ItemStack::back() {
    if (_entries.size() < 2) return false;
    _entries.removeLast();
    return true;
}

bool ItemStack::jumpTo(const QString &itemId) {
    for (int i = int(_entries.size()) - 1; i >= 0; --i) {
        if (_entries[i].itemId != itemId) continue;
        if (i == _entries.size() - 1) return false;
        _entries.resize(i + 1);
        return true;
    }
    return false;
}

std::optional<QString> ItemStack::neighbour(const QStringList &order, int delta) const {
    if (order.isEmpty() || _entries.isEmpty()) return std::nullopt;
    qsizetype at = order.indexOf(_entries.last().itemId);
    if (at < 0) at = order.indexOf(_entries.first().itemId);
    if (at < 0) return std::nullopt;
    const qsizetype next = at + delta;
    if (next < 0 || next >= order.size()) return std::nullopt;
    return order[next];
}

ItemTrailCrumbs itemTrailCrumbs(int entries) {
    ItemTrailCrumbs out;
    const int crumbs = std::max(entries - 1, 0);
    if (entries > 4) {
        out.shown = {0, crumbs - 1};
        for (int i = 1; i < crumbs - 1; ++i) out.hidden << i;
        return out;
    }
    for (int i = 0; i < crumbs; ++i) out.shown << i;
    return out;
}

std::optional<ItemAddressValue> parseItemAddressValue(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QString upper = t.toUpper();
    if (Routes::workKeyPattern().match(upper).hasMatch()) return ItemAddressValue{upper, true};
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString lower = t.toLower();
    if (uuid.match(lower).hasMatch()) return ItemAddressValue{lower, false};
    return std::nullopt;
}

}  // namespace vantery::work
