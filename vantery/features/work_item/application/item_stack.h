#pragma once

// The pure rules of the item card: its size in an area, the stack of items followed inside
// it (at most 20), stepping through a screen's order, the trail's crumbs and the address value
// an item may be named by.

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

namespace vantery::work {

constexpr int kItemStackMax = 20;

// A card in an area: the whole area below 840, else the width minus 64 (at most 1600) by the
// height minus 48.
QSize itemOverlaySize(QSize area);
// Whether the card of this area is rounded and raised.
inline bool itemOverlayRounded(QSize area) { return area.width() >= 840; }
// The area a card takes: the host below 840 of overlay, or the host when it is wide enough
// itself and does not cover the window, else the whole overlay.
QRect itemOverlayArea(QRect host, QSize overlay, bool coverWindow);

struct ItemStackEntry {
    QString itemId;
    std::optional<QString> commentId;
    std::optional<QString> channelId;
    std::optional<QString> key;  // "ENG-12" once the item and its project are known
};

class ItemStack {
public:
    const QList<ItemStackEntry> &entries() const { return _entries; }
    bool isEmpty() const { return _entries.isEmpty(); }
    const ItemStackEntry *top() const { return _entries.isEmpty() ? nullptr : &_entries.last(); }

    // An open from outside the card replaces the stack (the same single item only takes the
    // comment); one from inside pushes (the oldest dropped past 20). False when nothing changed.
    bool open(const QString &itemId, const std::optional<QString> &channelId, const std::optional<QString> &commentId,
              bool inOverlay);
    bool back();
    bool jumpTo(const QString &itemId);
    void clear() { _entries.clear(); }
    // The neighbour of the shown item in `order` (from the bottom item when the shown one is
    // not in it), none at the ends.
    std::optional<QString> neighbour(const QStringList &order, int delta) const;
    void setKey(int index, const QString &key) {
        if (index >= 0 && index < _entries.size()) _entries[index].key = key;
    }
    // The index of the entry nearest the top that an address value names (its id ignoring
    // case, or its key), -1 for none.
    int matching(const QString &value) const;
    // Drops the entries above `index`; false when it is the top already or no entry.
    bool popTo(int index);

private:
    QList<ItemStackEntry> _entries;
};

// The crumbs a trail shows before the current item: all of them, or with more than 4 entries
// the first, a "…" that holds the middle ones, and the last.
struct ItemTrailCrumbs {
    QList<int> shown;   // indexes of the entries shown as crumbs, in order
    QList<int> hidden;  // indexes in the "…" menu, placed after the first crumb
};
ItemTrailCrumbs itemTrailCrumbs(int entries);

// The "item" value of an address as an id or key: a UUID (lower-cased) or a work key
// (upper-cased); anything else is none, so no other text reaches a read.
struct ItemAddressValue {
    QString value;
    bool isKey = false;
};
std::optional<ItemAddressValue> parseItemAddressValue(const QString &text);

// Whether an address value names this entry: its id ignoring case, or its key once known.
bool itemEntryMatches(const ItemStackEntry &entry, const QString &value);
// The value the address names the shown item by: its key once known, else its id.
QString itemAddressValueOf(const ItemStackEntry &entry);

// The item values the card wrote into the address and has not yet seen come back. A router
// that drops writes never sends them back, so the list keeps only the last 20.
class ItemAddressEchoes {
public:
    void wrote(const QString &value);
    // True when `value` is an own write coming back; the ones before it are dropped with it.
    bool cameBack(const QString &value);
    void clear() { _values.clear(); }
    const QStringList &values() const { return _values; }

private:
    QStringList _values;
};

// `location` with the "item" and "comment" parameters of `top` (both removed without a top
// entry), or none when that changes nothing.
std::optional<QString> itemAddressLocation(const QString &location, const ItemStackEntry *top);
// The channel of a conversation location ("/conversations/<id>/..."), none elsewhere.
std::optional<QString> itemAddressChannel(const QString &path);

}  // namespace vantery::work
