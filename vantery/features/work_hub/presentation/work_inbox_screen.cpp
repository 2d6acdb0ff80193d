/*
 * Paints the work inbox as one scrolled column of equal-height tiles and runs the screen around
 * it. Entries flow from a repository watch straight into the list view, while item titles, project
 * keys and member names are gathered separately and handed over by refresh(). The list view joins
 * the two into a cached text layout for each entry, and it draws, hit-tests, explains and exposes
 * tiles to screen readers from the same tile arithmetic. It changes no entry itself: presses leave
 * it as signals, and the screen answers them by starting coroutines on the inbox actions. Whatever
 * changes next comes back through the watches.
 */
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"

#include <QtCore/QPointer>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/agents/presentation/agent_request_flow.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_hub/application/work_inbox_actions.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InboxEntry;
using work::InboxEvent;

namespace {

// Left and right inset of a tile in pixels. Painting and markRect() share it, so the drawn button
// and its press area move together.
constexpr int kInboxPad = 16;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an event is added. The unknown event, or a value outside the enum, drops out of the switch to
// the general glyph.
KitGlyph glyphOf(InboxEvent e) {
    switch (e) {
    case InboxEvent::assigned:
    case InboxEvent::assigneeChanged: return KitGlyph::person;
    case InboxEvent::mentioned: return KitGlyph::tag;
    case InboxEvent::threadReply: return KitGlyph::send;
    case InboxEvent::statusChanged: return KitGlyph::refresh;
    case InboxEvent::dueChanged:
    case InboxEvent::dueSoon: return KitGlyph::info;
    case InboxEvent::overdue: return KitGlyph::warning;
    case InboxEvent::sprintEnding: return KitGlyph::flag;
    case InboxEvent::memberLeft:
    case InboxEvent::channelRemoved: return KitGlyph::personRemove;
    case InboxEvent::channelAdded: return KitGlyph::people;
    case InboxEvent::bulkChanged: return KitGlyph::check;
    case InboxEvent::tokenExpiring:
    case InboxEvent::appTokenSuspended: return KitGlyph::key;
    case InboxEvent::appPaused:
    case InboxEvent::appOutboxFull: return KitGlyph::apps;
    case InboxEvent::feedbackNew: return KitGlyph::mail;
    case InboxEvent::agentWaiting:
    case InboxEvent::agentNeedsWaiting:
    case InboxEvent::agentHandoff:
    case InboxEvent::agentRequestWaiting: return KitGlyph::robot;
    case InboxEvent::unknown: break;
    }
    return KitGlyph::notifications;
}

// Entry times are microseconds since the epoch in UTC, while Qt takes milliseconds: 1,500,000
// becomes 1,500, which is one and a half seconds past the epoch, then shifted to the device's
// zone.
QDateTime timeOf(work::WorkTime micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toLocalTime(); }

}  // namespace

// Builds a tile's second line as an optional key label and a text. The order of the tests matters:
// a channel, token, bulk or member-left payload wins over a work item id on the same entry, and a
// feedback title is tried after the item lookup. A project id that is not in projectKeys gives an
// empty key, so the tile has no label.
InboxSubject workInboxSubject(const AppLocalizations &l, const InboxEntry &entry,
                              const QHash<QString, InboxItemFacts> &items, const QHash<QString, QString> &projectKeys) {
    const QString projectKey = entry.projectId ? projectKeys.value(*entry.projectId) : QString();
    if (const auto channel = entry.channel()) return {QString(), l.conversationsChannelName(appLabel(channel->name))};
    if (const auto token = entry.token()) return {QString(), appLabel(token->name)};
    if (const auto bulk = entry.bulk()) {
        // Names at most three items, and the ellipsis follows the stated count, not the length of
        // the list. A count of 5 with three or more items listed gives three keys and "…"; a count
        // of 5 with two listed gives two keys and "…".
        QStringList keys;
        for (int i = 0; i < std::min<qsizetype>(3, bulk->items.size()); ++i) keys << appLabel(bulk->items[i].key);
        if (bulk->count > 3) keys << QStringLiteral("…");
        return {projectKey, keys.join(QStringLiteral(", "))};
    }
    if (const auto left = entry.memberLeft()) return {projectKey, l.workInboxMemberLeftCount(left->total)};
    // An item id without facts does not return here; it falls through to the feedback title and
    // then to the last line.
    if (entry.workItemId) {
        const auto it = items.constFind(*entry.workItemId);
        if (it != items.constEnd())
            return {work::workKeyLabelText(l, it->projectKey, it->number), isolatedName(it->title)};
    }
    if (const auto feedback = entry.feedbackNew(); feedback && !feedback->title.trimmed().isEmpty())
        return {QString(), appLabel(feedback->title)};
    // Without an item id nothing is missing from the device, so the project key stands alone. The
    // final return is left for an entry that names an item whose facts are not in the hash, which
    // can also be the case until the facts query has delivered its row.
    if (!entry.workItemId) return {projectKey, QString()};
    return {QString(), l.workInboxItemNotOnDevice()};
}

// ---- the painted list ----

namespace {

// A reader meets each tile on screen, read as it is painted and opened by its press, and the
// unread ones' "Mark as read".
void registerInboxForReaders() {
    // The cast is unchecked. It holds as long as these callbacks are handed widgets of the class
    // named in the registration below.
    const auto view = [](const QWidget &w) -> const WorkInboxListView & {
        return static_cast<const WorkInboxListView &>(w);
    };
    // The index counts the parts visible right now, because visibleKeys() is rebuilt on each call;
    // after a scroll the same index can mean another part. An index out of range gives an empty
    // key instead of failing.
    const auto key = [view](const QWidget &w, int i) { return view(w).visibleKeys().value(i).first; };
    // These prefixes must match the ones visibleKeys() writes, since the entry id is found by
    // cutting them off. They are static so the stored callbacks can use them after this function
    // has returned.
    static const QString entryKey = QStringLiteral("work-inbox-entry-"), markKey = QStringLiteral("work-inbox-mark-read-");
    const auto entryOf = [view](const QWidget &w, const QString &id) -> const work::InboxEntry * {
        for (const work::InboxEntry &e : view(w).entries())
            if (e.id == id) return &e;
        return nullptr;
    };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(view(w).visibleKeys().size()); };
    // A mark button is named by its action, a tile by its headline and subject as painted. With
    // the prefix "AB-7" and the text "Fix login" the reader hears the headline, a comma, then
    // "AB-7 Fix login".
    parts.name = [view, key](const QWidget &w, int i) {
        const QString k = key(w, i);
        if (k.startsWith(markKey)) return AppLocalizations::of(&w).workInboxMarkRead();
        const QString id = k.mid(entryKey.size());
        const InboxSubject subject = view(w).subjectOf(id);
        QStringList said{view(w).headlineOf(id)};
        // Trimming removes the joining space when either half is empty, and a wholly empty subject
        // adds no trailing comma.
        const QString line = (subject.prefix + QLatin1Char(' ') + subject.text).trimmed();
        if (!line.isEmpty()) said << line;
        return said.join(QStringLiteral(", "));
    };
    // visibleKeys() answers in viewport coordinates, whereas this callback is given the whole
    // widget, so the corner is mapped across.
    parts.rect = [view](const QWidget &w, int i) {
        const QRect r = view(w).visibleKeys().value(i).second;
        return QRect(view(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [key](const QWidget &w, int i) {
        return key(w, i).startsWith(markKey) ? QAccessible::Button : QAccessible::ListItem;
    };
    parts.press = [key, entryOf](QWidget &w, int i) {
        auto &list = static_cast<WorkInboxListView &>(w);
        const QString k = key(w, i);
        const bool mark = k.startsWith(markKey);
        const work::InboxEntry *entry = entryOf(w, k.mid(mark ? markKey.size() : entryKey.size()));
        // Reached when the index no longer names a part or the entry has left the list in the
        // meantime.
        if (!entry) return;
        // A slot may replace the entries while the signal is being delivered, which would leave
        // the pointer into the list dangling. The copy outlives that.
        const work::InboxEntry copy = *entry;
        // The same offline rule as a mouse press: marking is withheld, opening is not.
        if (!mark) Q_EMIT list.opened(copy);
        else if (!list.offline()) Q_EMIT list.markReadClicked(copy);
    };
    registerPaintedParts("vantery::work_hub::WorkInboxListView", std::move(parts));
}

}  // namespace

WorkInboxListView::WorkInboxListView(QWidget *parent) : QAbstractScrollArea(parent) {
    // The initialiser of a local static runs once, so the parts are registered with the first list
    // built and not again for later ones.
    static const bool readable = [] {
        registerInboxForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("work-inbox-list"));
    setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt sends move events only while a button is held, and the hover colour
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

// The cached layouts are kept on purpose: layoutOf() compares the stored entry with the new one
// and rebuilds those that differ, so unchanged tiles cost nothing.
void WorkInboxListView::setEntries(QList<InboxEntry> entries) {
    _entries = std::move(entries);
    relayout();
}

// Clears the whole cache, because a layout also depends on titles, keys and names, and layoutOf()
// compares just the width and the entry. Without this, tiles would keep their old text when a
// title arrives.
void WorkInboxListView::setFacts(QHash<QString, InboxItemFacts> items, QHash<QString, QString> projectKeys,
                                 InboxLookups lookups) {
    _items = std::move(items);
    _projectKeys = std::move(projectKeys);
    _lookups = std::move(lookups);
    _layouts.clear();
    viewport()->update();
}

void WorkInboxListView::setOffline(bool offline) {
    if (offline == _offline) return;
    _offline = offline;
    viewport()->update();
}

// Selection goes by work item and not by entry, so several entries about one item are highlighted
// together. An empty optional clears it.
void WorkInboxListView::setSelectedItem(const std::optional<QString> &itemId) {
    _selectedItem = itemId;
    viewport()->update();
}

// Needed whenever the number of entries or the viewport's height changes. Were tiles 60 pixels
// high, ten of them in a viewport of 400 would give a range of 0 to 200. Content that fits gives
// 0, and Qt pulls the current value into the new range, so a shortened list cannot stay scrolled
// past its end.
void WorkInboxListView::relayout() {
    const int content = static_cast<int>(_entries.size()) * tileHeight;
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

void WorkInboxListView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

// Turns a viewport y into an entry index, or -1 above the first tile and below the last. Callers
// must test for -1 before they index.
int WorkInboxListView::indexAt(int y) const {
    const int at = y + verticalScrollBar()->value();
    // Tested before the division, which truncates toward zero: a y slightly above the list would
    // otherwise count as tile 0.
    if (at < 0) return -1;
    const int i = at / tileHeight;
    return i < _entries.size() ? i : -1;
}

// Takes the tile's top in viewport coordinates, with the scroll already subtracted. In a viewport
// 400 wide the button starts at 400 - 16 - 32 = 352 and is centred vertically. Painting, presses,
// tooltips and accessibility all ask here, so what is seen is what is hit.
QRect WorkInboxListView::markRect(int top) const {
    return QRect(viewport()->width() - kInboxPad - 32, top + (tileHeight - 32) / 2, 32, 32);
}

// Returns the entry's texts, building them on first use or when the width or the entry has
// changed. The reference points into the cache, so it must not be kept across setFacts(), which
// empties that cache.
const WorkInboxListView::TileLayout &WorkInboxListView::layoutOf(const InboxEntry &entry) const {
    TileLayout &layout = _layouts[entry.id];
    const int width = viewport()->width();
    if (layout.width == width && layout.entry == entry) return layout;
    const AppLocalizations l = AppLocalizations::of(this);
    layout.width = width;
    layout.entry = entry;
    layout.headline = workInboxHeadline(l, entry, _lookups);
    layout.time = AppFormats::of(this).listTime(timeOf(entry.createdAt));
    layout.subject = workInboxSubject(l, entry, _items, _projectKeys);
    return layout;
}

// Goes through layoutOf(), so a reader hears the headline that is painted. An id that is not in
// the list gives an empty string.
QString WorkInboxListView::headlineOf(const QString &entryId) const {
    for (const InboxEntry &e : _entries) {
        if (e.id == entryId) return layoutOf(e).headline;
    }
    return {};
}

InboxSubject WorkInboxListView::subjectOf(const QString &entryId) const {
    for (const InboxEntry &e : _entries) {
        if (e.id == entryId) return layoutOf(e).subject;
    }
    return {};
}

// Lists the parts on screen with their rectangles in viewport coordinates. An unread tile gives
// two neighbouring parts, the tile and then its mark button; a read one gives just the tile. Keys
// carry the entry's id instead of its position, so they stay the same when the list shifts.
QList<std::pair<QString, QRect>> WorkInboxListView::visibleKeys() const {
    QList<std::pair<QString, QRect>> out;
    const int scroll = verticalScrollBar()->value();
    for (int i = 0; i < _entries.size(); ++i) {
        const int top = i * tileHeight - scroll;
        if (top + tileHeight < 0 || top > viewport()->height()) continue;
        out.push_back({QStringLiteral("work-inbox-entry-") + _entries[i].id, QRect(0, top, viewport()->width(), tileHeight)});
        if (_entries[i].unread()) out.push_back({QStringLiteral("work-inbox-mark-read-") + _entries[i].id, markRect(top)});
    }
    return out;
}

void WorkInboxListView::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    const int width = viewport()->width();
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int first = indexAt(0);
    // With no entries there is no first tile, and the filled background is the whole picture.
    if (first < 0) return;
    const int scroll = verticalScrollBar()->value();
    QFont small = font();
    small.setPixelSize(12);
    for (int i = first; i < _entries.size(); ++i) {
        const int top = i * tileHeight - scroll;
        // Tops only grow from here on, so the first tile below the viewport ends the loop and
        // painting costs the same however long the list is.
        if (top >= viewport()->height()) break;
        // at(): the list is shared with the watch's copy, and operator[] would copy all of it.
        const InboxEntry &entry = _entries.at(i);
        const TileLayout &layout = layoutOf(entry);
        const bool unread = entry.unread();
        const QRect r(0, top, width, tileHeight);
        // The test for a selection comes first because two empty optionals compare equal: without
        // it, each entry that names no item would look selected while nothing is. Selection also
        // wins over hover.
        if (_selectedItem && entry.workItemId == _selectedItem) p.fillRect(r, theme->color(ColorRole::secondaryContainer));
        else if (i == _hover) p.fillRect(r, theme->color(ColorRole::surfaceContainer));
        // The divider belongs to the lower of two tiles, so the first entry has none.
        if (i > 0) {
            p.setPen(theme->color(ColorRole::outlineVariant));
            p.drawLine(kInboxPad, top, width - kInboxPad, top);
        }
        // The event's icon in a round badge: accent for unread, muted for read.
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF badge(kInboxPad, top + tileHeight / 2.0 - 18, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(theme->color(unread ? ColorRole::primaryContainer : ColorRole::surfaceContainerHigh));
        p.drawEllipse(badge);
        paintKitGlyph(p, badge.adjusted(9, 9, -9, -9), glyphOf(entry.event),
                      theme->color(unread ? ColorRole::onPrimaryContainer : ColorRole::onSurfaceVariant));
        p.setRenderHint(QPainter::Antialiasing, false);
        const int textX = kInboxPad + 36 + 12;
        // An unread tile gives up 40 pixels for its 32-pixel button and a gap of 8. At a width of
        // 400 the text ends at 344 and the button begins at 352; on a read tile the text runs to
        // 384.
        const int right = width - kInboxPad - (unread ? 40 : 0);
        p.setFont(small);
        const int timeWidth = p.fontMetrics().horizontalAdvance(layout.time) + 4;
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        p.drawText(QRect(right - timeWidth, top + 10, timeWidth, 18), Qt::AlignRight | Qt::AlignVCenter, layout.time);
        QFont title = font();
        title.setWeight(unread ? QFont::DemiBold : QFont::Normal);
        p.setFont(title);
        p.setPen(theme->color(ColorRole::onSurface));
        // Whatever the time and the gap leave over. In a very narrow viewport this would turn
        // negative, hence the floor of zero.
        const int headlineWidth = std::max(0, right - timeWidth - 8 - textX);
        p.drawText(QRect(textX, top + 10, headlineWidth, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(layout.headline, Qt::ElideRight, headlineWidth));
        p.setFont(small);
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        int x = textX;
        // The key label's returned width plus 8 moves the subject to the right; without a prefix
        // the text starts flush with the headline.
        if (!layout.subject.prefix.isEmpty()) x += static_cast<int>(work::paintWorkKeyLabel(&p, QPointF(x, top + 48), layout.subject.prefix,
                                                                                        theme->color(ColorRole::onSurfaceVariant), small)) + 8;
        // Set again because the label was drawn with the same painter, so the text does not depend
        // on the state that call leaves behind.
        p.setFont(small);
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        const int subjectWidth = std::max(0, right - x);
        p.drawText(QRect(x, top + 38, subjectWidth, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(layout.subject.text, Qt::ElideRight, subjectWidth));
        if (unread) {
            const QRect mark = markRect(top);
            p.setOpacity(_offline ? 0.38 : 1.0);
            paintKitGlyph(p, QRectF(mark).adjusted(6, 6, -6, -6), KitGlyph::check, theme->color(ColorRole::primary));
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::primary));
            p.drawEllipse(QRectF(mark.right() - 9, mark.top() + 2, 8, 8));
            p.setRenderHint(QPainter::Antialiasing, false);
            // The fading covers both the check and the dot. Left in place, it would also fade the
            // tiles painted after this one.
            p.setOpacity(1.0);
        }
    }
    const AppLocalizations texts = AppLocalizations::of(this);
    // The flag means different things for the two kinds of key: for a mark button it says whether
    // the button takes input, for a tile whether the entry is unread.
    traceWorkRows(viewport(), QStringLiteral("work-inbox-rows"), visibleKeys(),
              [this, &texts](const QString &key) -> std::pair<bool, QString> {
                  if (key.startsWith(QLatin1String("work-inbox-mark-read-")))
                      return {!_offline, _offline ? texts.localDataNeedsConnection() : texts.workInboxMarkRead()};
                  const QString id = key.mid(QStringLiteral("work-inbox-entry-").size());
                  for (const InboxEntry &e : _entries) {
                      if (e.id == id) return {e.unread(), layoutOf(e).headline};
                  }
                  return {true, QString()};
              },
              &_traced);
}

void WorkInboxListView::mouseMoveEvent(QMouseEvent *e) {
    const int i = indexAt(e->position().toPoint().y());
    // Moving within one tile repaints nothing; only crossing into another tile, or off the list,
    // does.
    if (i != _hover) {
        _hover = i;
        viewport()->update();
    }
}

void WorkInboxListView::leaveEvent(QEvent *) {
    _hover = -1;
    viewport()->update();
}

void WorkInboxListView::mousePressEvent(QMouseEvent *e) {
    const QPoint at = e->position().toPoint();
    const int i = indexAt(at.y());
    if (i < 0) return;
    // Copied, not referenced, since a slot may call setEntries() while the signal is still being
    // delivered.
    const InboxEntry entry = _entries.at(i);
    // A read entry has no button, so a press in that area opens it like the rest of the tile.
    if (entry.unread() && markRect(i * tileHeight - verticalScrollBar()->value()).contains(at)) {
        // Offline the control takes no input; its tooltip says why.
        if (!_offline) Q_EMIT markReadClicked(entry);
        // Returns whether or not the signal was sent; otherwise an offline press on the button
        // would fall through and open the entry.
        return;
    }
    Q_EMIT opened(entry);
}

// The button is painted and is no widget of its own, so its tooltip is worked out here from the
// pointer position. Elsewhere on the list a tooltip still showing is hidden, and the event counts
// as handled either way.
bool WorkInboxListView::viewportEvent(QEvent *e) {
    if (e->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(e);
        const int i = indexAt(help->pos().y());
        if (i >= 0 && _entries.at(i).unread() && markRect(i * tileHeight - verticalScrollBar()->value()).contains(help->pos())) {
            const AppLocalizations l = AppLocalizations::of(this);
            QToolTip::showText(help->globalPos(), _offline ? l.localDataNeedsConnection() : l.workInboxMarkRead(), viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// ---- the screen ----

WorkInboxScreen::WorkInboxScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    // The widgets come first, because the callbacks subscribed further down touch the list, the
    // message and the mark-all button.
    setObjectName(QStringLiteral("work-inbox"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 16, 8);
    _all = new QPushButton(l.workInboxFilterAll(), this);
    _all->setObjectName(QStringLiteral("work-inbox-filter-all"));
    _all->setCheckable(true);
    _unreadChip = new QPushButton(l.workInboxFilterUnread(), this);
    _unreadChip->setObjectName(QStringLiteral("work-inbox-filter-unread"));
    _unreadChip->setCheckable(true);
    connect(_all, &QPushButton::clicked, this, [this] { setUnreadOnly(false); });
    connect(_unreadChip, &QPushButton::clicked, this, [this] { setUnreadOnly(true); });
    row->addWidget(_all);
    row->addWidget(_unreadChip);
    row->addStretch(1);
    _markAll = new QPushButton(l.workInboxMarkAllRead());
    _markAll->setIcon(themedKitIcon(_markAll, KitGlyph::check, QPalette::ButtonText, 18));
    _markAll->setObjectName(QStringLiteral("work-inbox-mark-all-read"));
    _markAll->setFlat(true);
    _markAllWrap = new NeedsConnection(_markAll, NeedsConnectionHint::tooltip, this);
    row->addWidget(_markAllWrap);
    column->addLayout(row);
    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("work-inbox-empty"));
    _message->setTextFormat(Qt::PlainText);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setContentsMargins(24, 24, 24, 24);
    column->addWidget(_message, 1);
    _list = new WorkInboxListView(this);
    _list->setAccessibleName(AppLocalizations::of(this).workHubNavInbox());
    column->addWidget(_list, 1);
    connect(_list, &WorkInboxListView::opened, this, [this](const InboxEntry &e) { open(e); });
    connect(_list, &WorkInboxListView::markReadClicked, this, [this](const InboxEntry &e) { markRead(e); });
    connect(_markAll, &QPushButton::clicked, this, [this] { markAll(); });
    // The wrapper, the list and the button each keep their own view of the connection, so all
    // three are told on a change.
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &state) {
            _markAllWrap->setConnectivity(state);
            _list->setOffline(state == ConnectivityState::offline);
            updateMarkAll();
        },
        true));
    if (const std::shared_ptr<work::WorkInboxRepository> repo = container.read(work::workInboxRepositoryProvider)) {
        if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
            // The callbacks hold a weak pointer to the flag: it does not prolong the flag's life,
            // and its expiry tells them the screen is gone before they touch a member.
            std::weak_ptr<bool> alive = _alive;
            // The count has a watch of its own and is not taken from the listed entries, so the
            // mark-all button does not depend on the chosen filter or on the list having loaded.
            _countWatch = repo->watchUnreadCount(*orgId, [this, alive](int n) {
                if (alive.expired()) return;
                _unread = n;
                updateMarkAll();
            });
            // The titles and keys the tiles show, for the items the user's entries name.
            if (const auto db = container.read(local_db::orgDbProvider(*orgId))) {
                const std::optional<QString> userId = container.read(currentUserIdProvider);
                // One query returns two kinds of row, told apart by "kind", with NULLs filling the
                // columns a project lacks. The left join keeps an item whose project is not on the
                // device; its key is then NULL. The set names the three tables the query reads.
                _facts = std::make_unique<work::WorkQueryWatch>(
                    *db,
                    QStringLiteral("SELECT 'item' AS kind, w.id, w.title, w.number, p.key FROM work_items w LEFT JOIN "
                                   "projects p ON p.id = w.project_id WHERE w.id IN (SELECT work_item_id FROM work_inbox "
                                   "WHERE user_id = ?) UNION ALL SELECT 'project', id, NULL, NULL, key FROM projects"),
                    local_db::SqlArgs{userId.value_or(QString())},
                    QSet<QString>{QStringLiteral("work_items"), QStringLiteral("projects"), QStringLiteral("work_inbox")});
                connect(_facts.get(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
                connect(_facts.get(), &work::WorkWatchBase::failed, this,
                        [] { logSafe(QStringLiteral("work inbox: the items of the entries not read")); });
            }
        }
    }
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(*orgId),
            [this](const std::shared_ptr<OrgMembersController> &members) {
                // The previous controller is let go before the new one is connected, or its
                // changes would go on triggering refresh() as well.
                disconnect(_membersChanged);
                if (members) _membersChanged = connect(members.get(), &ControllerBase::changed, this, [this] { refresh(); });
                refresh();
            },
            true));
    }
    watch();
}

WorkInboxScreen::~WorkInboxScreen() { *_alive = false; }

// The buttons are set before the early return because a click on a checkable button toggles it:
// pressing the active filter would otherwise leave it unchecked. With no running watch the same
// filter is not skipped, so pressing it tries again to start one.
void WorkInboxScreen::setUnreadOnly(bool unreadOnly) {
    _all->setChecked(!unreadOnly);
    _unreadChip->setChecked(unreadOnly);
    if (unreadOnly == _unreadOnly && _watch) return;
    _unreadOnly = unreadOnly;
    watch();
}

// Starts over for the current filter. The old watch is dropped before the new one begins, so the
// two do not both feed the list. Earlier entries stay in the list view, but refresh() hides it
// until the new watch delivers.
void WorkInboxScreen::watch() {
    _all->setChecked(!_unreadOnly);
    _unreadChip->setChecked(_unreadOnly);
    _loaded = false;
    _failed = false;
    _watch.reset();
    const std::shared_ptr<work::WorkInboxRepository> repo = _container.read(work::workInboxRepositoryProvider);
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!repo || !orgId) {
        // Without a repository or an organisation nothing will be delivered, so this counts as
        // loaded and empty; the screen then shows its empty message instead of staying blank.
        _loaded = true;
        _list->setEntries({});
        refresh();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _watch = repo->watchInbox(
        *orgId, _unreadOnly,
        [this, alive](const QList<InboxEntry> &entries) {
            if (alive.expired()) return;
            _loaded = true;
            _failed = false;
            // Must come before the next two steps, since itemOrder() and refresh() both read the
            // entries back from the list.
            _list->setEntries(entries);
            // The card over the inbox steps through the entries' items, each once, in order.
            setProperty("workItemOrder", itemOrder());
            refresh();
        },
        [this, alive] {
            if (alive.expired()) return;
            // _loaded is left as it is: a failure after a delivery keeps the entries in view, and
            // the error text appears only if nothing had arrived.
            _failed = true;
            refresh();
        });
    refresh();
}

// The number is read only if the column is present and numeric, because converting a JSON null
// would throw; otherwise it keeps its default.
InboxItemFacts InboxItemFacts::fromRow(const work::WorkRow &row) {
    InboxItemFacts f;
    f.title = work::toQString(row.value("title", work::Json()));
    f.projectKey = work::toQString(row.value("key", work::Json()));
    if (row.contains("number") && row["number"].is_number()) f.number = row["number"].get<qint64>();
    return f;
}

// Gathers the names the tiles need and decides what is shown. Changes of facts, of members and of
// the entries all end here, so it rebuilds everything from the current state and can be called at
// any time after construction.
void WorkInboxScreen::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    QHash<QString, InboxItemFacts> items;
    QHash<QString, QString> projectKeys;
    if (_facts) {
        for (const work::WorkRow &row : _facts->rows()) {
            if (!row.contains("id") || !row["id"].is_string()) continue;
            // Project rows fill just the key map. Letting them through would record projects as
            // items.
            if (row.value("kind", std::string()) == "project") {
                projectKeys.insert(work::toQString(row["id"]), work::toQString(row.value("key", work::Json())));
                continue;
            }
            items.insert(work::toQString(row["id"]), InboxItemFacts::fromRow(row));
        }
    }
    InboxLookups lookups;
    const AppFormats formats = AppFormats::of(this);
    // The formats are captured by value, because the list keeps this function long after refresh()
    // has returned.
    lookups.formatDate = [formats](work::WorkTime t) { return formats.date(timeOf(t)); };
    std::optional<MemberMap> members;
    if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
        const AsyncValue<MemberMap> &state = _container.read(orgMembersProvider(*orgId))->state();
        members = state.value;
    }
    // Works on a copy of the members taken now, so a later change reaches the tiles through
    // another refresh(). The answer is empty both while members are not loaded and for an id that
    // is not among them.
    lookups.memberName = [members](const QString &id) -> std::optional<QString> {
        if (!members) return std::nullopt;
        const auto it = members->constFind(id);
        if (it == members->constEnd()) return std::nullopt;
        return it->displayName;
    };
    _list->setFacts(items, projectKeys, lookups);
    const bool empty = _loaded && _list->entries().isEmpty();
    if (_failed && !_loaded) {
        _message->setText(l.errorGeneric());
    } else if (empty) {
        _message->setText(_unreadOnly ? l.workInboxEmptyUnread() : l.workInboxEmpty());
    }
    // This condition and the next exclude each other, so message and list are never visible
    // together. While the first delivery is awaited both are hidden.
    _message->setVisible((_failed && !_loaded) || empty);
    _list->setVisible(_loaded && !empty);
    updateMarkAll();
}

// The button needs a connection, at least one unread entry and no run in progress. Whoever changes
// one of the three calls this afterwards.
void WorkInboxScreen::updateMarkAll() {
    const bool online = _container.read(connectivityProvider) != ConnectivityState::offline;
    _markAll->setEnabled(online && _unread > 0 && !_markingAll);
    projects::traceKeyedLater(this, QStringLiteral("work-inbox"));
}

// An empty id means that no item is open over the inbox, and it clears the highlight.
void WorkInboxScreen::overlayItemChanged(const QString &itemId) {
    _list->setSelectedItem(itemId.isEmpty() ? std::nullopt : std::optional<QString>(itemId));
}

// Keeps the first appearance of each item and skips entries without one: entries about A, B, A and
// none give A, B.
QStringList WorkInboxScreen::itemOrder() const {
    QStringList ids;
    for (const InboxEntry &e : _list->entries()) {
        if (e.workItemId && !ids.contains(*e.workItemId)) ids.push_back(*e.workItemId);
    }
    return ids;
}

namespace {
// The parameters are taken by value because a coroutine copies them into its own frame; a
// reference could dangle once it has suspended. Unlike markReadNow(), it shows no toast on
// failure.
QCoro::Task<void> markOpenedLater(std::shared_ptr<WorkInboxActions> actions, InboxEntry entry) {
    auto marking = actions->markOpened(entry);
    co_await std::move(marking);
}

// The shared pointer keeps the actions alive across the wait, while the QPointer turns null if the
// screen is destroyed meanwhile, in which case the error is not shown.
QCoro::Task<void> markReadNow(QPointer<QWidget> screen, std::shared_ptr<WorkInboxActions> actions, InboxEntry entry) {
    try {
        const QList<InboxEntry> list{entry};
        auto marking = actions->markRead(list);
        co_await std::move(marking);
    } catch (...) {
        if (screen) showErrorToast(screen, std::current_exception());
    }
}

QCoro::Task<void> markAllNow(QPointer<WorkInboxScreen> screen, std::shared_ptr<WorkInboxActions> actions, QString orgId,
                             std::function<void()> done) {
    try {
        auto marking = actions->markAllRead(orgId);
        co_await std::move(marking);
    } catch (...) {
        if (screen) showErrorToast(screen, std::current_exception());
    }
    // Runs after success and failure alike, so the caller can release its button in both cases,
    // but not once the screen is gone.
    if (screen) done();
}
}  // namespace

void WorkInboxScreen::open(const InboxEntry &entry) {
    const auto actions = _container.read(workInboxActionsProvider);
    auto marking = markOpenedLater(actions, entry);
    // QCoro starts the coroutine at once and lets it run on after its Task is dropped, so opening
    // does not wait for the marking.
    Q_UNUSED(marking);
    const InboxOpenTarget target = inboxOpenTarget(entry);
    switch (target.kind) {
    case InboxOpenTarget::Kind::location:
        if (_go) _go(target.value);
        return;
    case InboxOpenTarget::Kind::item:
        // Highlights the tile right away, together with any other entry about the same item.
        _list->setSelectedItem(target.value);
        if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(_list, target.value);
        return;
    case InboxOpenTarget::Kind::agentRequest: {
        // A request whose session ended: handed to another session from here, no navigation.
        auto handing = agents::handWaitingAgentRequest(QPointer<QWidget>(this), &_container, target.value,
                                                       AppLocalizations::of(this).agentsRequestHandTitle());
        Q_UNUSED(handing);
        return;
    }
    case InboxOpenTarget::Kind::entryScreen:
        // The entry's own screen is reached by its id, not by an item or a project.
        if (_go) _go(QStringLiteral("/work/inbox/") + entry.id);
        return;
    }
}

void WorkInboxScreen::markRead(const InboxEntry &entry) {
    auto marking = markReadNow(this, _container.read(workInboxActionsProvider), entry);
    Q_UNUSED(marking);
}

void WorkInboxScreen::markAll() {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    // Keeps a second run from starting while one is under way, even if this is called by something
    // other than the disabled button.
    if (!orgId || _markingAll) return;
    // Set before the coroutine starts: it runs at once and may finish without suspending, and a
    // flag set afterwards would then stay on and keep the button disabled.
    _markingAll = true;
    updateMarkAll();
    QPointer<WorkInboxScreen> self(this);
    auto marking = markAllNow(self, _container.read(workInboxActionsProvider), *orgId, [self] {
        if (!self) return;
        self->_markingAll = false;
        self->updateMarkAll();
    });
    Q_UNUSED(marking);
}

}  // namespace vantery::work_hub
