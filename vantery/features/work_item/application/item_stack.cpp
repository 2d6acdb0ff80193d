/*
 * Works out the card's geometry, its trail of opened items and the address that names the shown
 * one. ItemStack holds the entries from bottom to top, and its changing methods report whether
 * anything changed. Text from an address passes through parseItemAddressValue, and
 * ItemStack::matching finds the entry it names; itemAddressLocation goes the other way and writes
 * the top entry into a location. ItemAddressEchoes remembers written values so that their return
 * can be told from a new navigation.
 */
#include "vantery/features/work_item/application/item_stack.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUuid>
#include <algorithm>

#include "vantery/core/router/location.h"
#include "vantery/core/router/routes.h"

namespace vantery::work {

QSize itemOverlaySize(QSize area) {
    if (area.width() < 840) return area;
    // Only the height needs the floor of 0: the narrowest width here is 840 - 64 = 776, while a
    // height of 40 would give -8.
    return QSize(std::min(area.width() - 64, 1600), std::max(area.height() - 48, 0));
}

QRect itemOverlayArea(QRect host, QSize overlay, bool coverWindow) {
    if (overlay.width() < 840) return host;
    if (!coverWindow && host.width() >= 840) return host;
    // The result starts at the overlay's origin, so the offset of the host is dropped.
    return QRect(QPoint(0, 0), overlay);
}

bool ItemStack::open(const QString &itemId, const std::optional<QString> &channelId,
                     const std::optional<QString> &commentId, bool inOverlay) {
    // An open from inside an empty stack counts as one from outside, which also guarantees an
    // entry for last() below.
    if (!inOverlay || _entries.isEmpty()) {
        if (_entries.size() == 1 && _entries.first().itemId == itemId) {
            if (_entries.first().commentId == commentId) return false;
            // Unlike an open from inside, this also clears the comment when none is given; the
            // entry keeps its key and channel.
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
    // Only the top was compared, so an item deeper in the stack is pushed a second time. The
    // reference `top` must not be used after this, as the list may reallocate.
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
    // Searching from the top finds the nearest of repeated items: in a, b, a, c a jump to "a"
    // leaves a, b, a.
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
    // Of 7 entries 6 are crumbs: 0 and 5 are shown, 1 to 4 hidden. From 5 entries on, at least two
    // are hidden, so the menu never holds a single crumb.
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
    // Matches lower case only, hence the lowered copy below. "$" would also accept a final
    // newline, which the trim has already removed.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString lower = t.toLower();
    if (uuid.match(lower).hasMatch()) return ItemAddressValue{lower, false};
    return std::nullopt;
}

int ItemStack::matching(const QString &value) const {
    for (int i = int(_entries.size()) - 1; i >= 0; --i)
        if (itemEntryMatches(_entries[i], value)) return i;
    return -1;
}

bool ItemStack::popTo(int index) {
    if (index < 0 || index >= int(_entries.size()) - 1) return false;
    _entries.resize(index + 1);
    return true;
}

bool itemEntryMatches(const ItemStackEntry &entry, const QString &value) {
    if (entry.itemId.compare(value, Qt::CaseInsensitive) == 0) return true;
    // Only the asked value is upper-cased, so a key must be stored in upper case to match.
    return entry.key && *entry.key == value.toUpper();
}

QString itemAddressValueOf(const ItemStackEntry &entry) { return entry.key.value_or(entry.itemId); }

void ItemAddressEchoes::wrote(const QString &value) {
    _values.append(value);
    while (_values.size() > kItemStackMax) _values.removeFirst();
}

bool ItemAddressEchoes::cameBack(const QString &value) {
    const qsizetype at = _values.indexOf(value);
    if (at < 0) return false;
    // With 1, 2, 3 written, the return of 2 leaves just 3; a late 1 then no longer counts as an
    // own write.
    _values.remove(0, at + 1);
    return true;
}

std::optional<QString> itemAddressLocation(const QString &location, const ItemStackEntry *top) {
    const Location current = Location::parse(location);
    // Both parameters go first, so an old comment does not survive under a new item and neither
    // appears twice.
    Location next = current.without(QStringLiteral("item")).without(QStringLiteral("comment"));
    if (top) {
        next.query.emplace_back(QStringLiteral("item"), itemAddressValueOf(*top));
        if (top->commentId) next.query.emplace_back(QStringLiteral("comment"), *top->commentId);
    }
    // Sorts copies, so `next` keeps its order for toString(), and a mere difference in order does
    // not cause a new address.
    auto sorted = [](std::vector<std::pair<QString, QString>> q) {
        std::sort(q.begin(), q.end());
        return q;
    };
    if (sorted(next.query) == sorted(current.query)) return std::nullopt;
    return next.toString();
}

std::optional<QString> itemAddressChannel(const QString &path) {
    // Skipping empty parts drops the one before the leading slash, so "conversations" is segment 0
    // and the channel segment 1. The split knows only slashes, so the path must come without a
    // query.
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() >= 2 && segments[0] == QLatin1String("conversations")) return segments[1];
    return std::nullopt;
}

}  // namespace vantery::work
