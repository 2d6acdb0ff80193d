/*
 * Shows a conversation as a list of rows painted on one viewport, with real widgets only for the
 * slots that row contents ask for. Setters replace data and mark rows stale; layoutVisible() then
 * builds a MessageTile for each row near the screen, and the measured heights feed _tops, the
 * running sum that scrolling, painting and hit testing read. Because heights change as tiles are
 * built, each pass keeps either the bottom (_pinned) or an anchor row in place. Clicks, keys and
 * accessibility presses meet in activate(), which mostly emits signals for the host, and new data
 * returns through setState(). Code that changes a height must mark _topsDirty and rebuild the sums
 * before reading positions.
 */
#include "vantery/features/messages/presentation/timeline/timeline_view.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>
#include <algorithm>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/button_keys.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/web_view_overlays.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"
#include "vantery/features/messages/presentation/timeline/timeline_accessible.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/app_localizations_lookup.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::timeline {

namespace {
// Only an emoji or a custom emoji's name becomes a chip: any other text a reaction row carries
// (words, a direction override, a blank) is not drawn.
QList<Reaction> drawnReactions(const QList<Reaction> &reactions) {
    // Tiles and reactionGroupsOf() both filter through here, so a long press searches the same
    // groups as the chips on screen.
    QList<Reaction> out;
    out.reserve(reactions.size());
    for (const Reaction &r : reactions) {
        if (isReactionEmoji(r.emoji)) out.append(r);
    }
    return out;
}
}  // namespace

namespace {

// The colour emoji font ahead of the text font, as the picker draws them: with the text font
// first, ❤ 😂 😮 😢 come out in its monochrome outlines.
QFont quickReactionFont(QFont base) {
    // The family is read from the font before the list is replaced, so the text font stays as the
    // fallback behind the emoji font.
    base.setFamilies({QStringLiteral("Noto Color Emoji"), base.family()});
    base.setPixelSize(18);
    return base;
}

// A quick reaction's button: the colour font's glyph boxes are wider than its text font's, so
// the row keeps its own width rather than the font's.
void sizeQuickReaction(QToolButton *b) {
    b->setFont(quickReactionFont(b->font()));
    b->setFixedSize(32, 32);
}

// Mixes one value into a running hash. The shifted seed makes order count, so the same values
// combined in another order generally give another result.
size_t combine(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Decides whether typed text may go to the composer. Enter, Backspace and Delete can carry control
// characters (13, 8 and 127) and must not pass; a bare Shift carries no text at all.
bool isPrintable(const QString &text) {
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c.unicode() < 32 || c.unicode() == 127) return false;
    }
    return true;
}

QIcon glyphIcon(Glyph glyph, const QColor &color, int size = 18) {
    // The hover bar makes its buttons for each row hovered.
    return sharedGlyphIcon(GlyphFamily::timeline, int(glyph), color, size, [&] {
        // Painted at twice the size and then marked with a ratio of 2: a size of 18 makes a 36 by
        // 36 pixmap that shows as 18. The ratio is set after painting because the drawing
        // coordinates above are raw pixels.
        QPixmap pm(size * 2, size * 2);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintGlyph(p, QRectF(0, 0, size * 2, size * 2), glyph, color);
        p.end();
        pm.setDevicePixelRatio(2);
        return QIcon(pm);
    });
}

}  // namespace

// A view created outside any localisation scope still needs texts and dates, so it falls back to
// English.
AppFormats formatsAt(const QObject *context) {
    if (context && L10nScope::of(context)) return AppFormats::of(context);
    const Locale locale = Locale::fromTag(QStringLiteral("en"));
    return AppFormats(lookupAppLocalizations(locale), locale);
}

TimelineView::TimelineView(QWidget *parent)
    : QAbstractScrollArea(parent),
      _theme(AppTheme::resolve(parent)),
      _surrounding(AppTheme::of(parent)),
      _formats(formatsAt(parent)) {
    installTimelineAccessibility();
    setObjectName(QStringLiteral("message-list"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // Qt no longer clears the viewport before a paint, so paintEvent() has to cover the area
    // itself; its first fill does that.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);

    _highlightFade.setDuration(400);
    _highlightFade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_highlightFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _highlightAlpha = v.toReal();
        viewport()->update();
    });
    _highlightTimer.setSingleShot(true);
    connect(&_highlightTimer, &QTimer::timeout, this, [this] {
        _highlightFade.stop();
        // The fade begins at the alpha reached so far, so a fade that cuts off another does not
        // jump.
        _highlightFade.setStartValue(_highlightAlpha);
        _highlightFade.setEndValue(0.0);
        _highlightFade.start();
        _highlightId.reset();
    });
    _scrollAnimation.setDuration(kScrollAnimationMs);
    _scrollAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // Each step goes through the scroll bar, so the valueChanged handler below lays out the rows
    // that the animation passes.
    connect(&_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { verticalScrollBar()->setValue(v.toInt()); });
    // Heights measured on the way correct the estimate: the target is centred exactly at the end.
    connect(&_scrollAnimation, &QVariantAnimation::finished, this, [this] {
        // Stopping an animation does not emit finished, so this runs only for a scroll that
        // reached its end. With a row top of 1000, a height of 80 and a viewport of 600 the final
        // value is 1000 + 40 - 300 = 740.
        if (!_scrollTargetId) return;
        const int i = rowIndexOf(*_scrollTargetId);
        _scrollTargetId.reset();
        if (i < 0) return;
        layoutVisible();
        verticalScrollBar()->setValue(_tops[size_t(i)] + _rows[size_t(i)].height / 2 - viewport()->height() / 2);
    });

    _toolbarHide.setSingleShot(true);
    _toolbarHide.setInterval(kToolbarHideMs);
    connect(&_toolbarHide, &QTimer::timeout, this, [this] {
        // The pointer may have moved while the timer ran, so everything is checked again: the
        // toolbar stays if the pointer is on its row or over the toolbar itself, or if an open
        // picker has pinned it.
        if (!_hoverRowId || _hoverRowId != _toolbarId) {
            if (!_overToolbar && !_toolbarPinned) hideToolbarNow();
        }
    });
    _longPress.setSingleShot(true);
    _longPress.setInterval(kLongPressMs);
    connect(&_longPress, &QTimer::timeout, this, [this] {
        // Rows may have been replaced since the press, so the stored index is checked against the
        // present list. The message id is part of the chip key as well, so an index that now means
        // another message matches no group.
        if (_pressedRow < 0 || _pressedRow >= int(_rows.size()) ||
            !_pressedKey.startsWith(QLatin1String("reaction-"))) {
            return;
        }
        const QString id = _rows[size_t(_pressedRow)].id;
        for (const ReactionGroup &g : reactionGroupsOf(id)) {
            if (_pressedKey == QStringLiteral("reaction-") + id + QLatin1Char('-') + reactionKey(g)) {
                // Cleared before the signal, so that the mouse release that follows finds no
                // pressed key and does not also toggle the reaction.
                _pressedKey.clear();
                _pressedRow = -1;
                viewport()->update();
                Q_EMIT reactorsRequested(id, g);
                return;
            }
        }
    });
    _spinner.setInterval(50);
    connect(&_spinner, &QTimer::timeout, this, &TimelineView::spinnerTick);

    // Leaving the app closes an open menu.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && _menu) _menu->close();
    });
    // The user moving the bar, its arrows or the wheel over it lets go of a landed message.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { _landingId.reset(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Value changes made by applyScroll(), updateScrollRange() or a running layout pass are
        // the view's own corrections. Reacting to them would recompute the pin from a half-updated
        // state and start another layout inside the first.
        if (!_settingScroll && !_inLayout) {
            // One pixel of slack counts as the bottom. While a landed message holds the view the
            // list is not pinned, even at the very end, so rows that grow below do not pull it
            // down.
            _pinned = !_landingId && scrollValue() >= scrollMaximum() - 1;
            _anchor = captureAnchor();
            layoutVisible();
            checkEdges();
        }
        // Runs for the view's own scrolling too: the toolbar is placed for one scroll position and
        // would otherwise hang over another row.
        if (_toolbarId && !_toolbarPinned) hideToolbarNow();
        updateJumpControl();
        Q_EMIT scrolled();
    });

    _jump = new QPushButton(this);
    _jump->setObjectName(QStringLiteral("jump-to-latest"));
    _jump->setCursor(Qt::PointingHandCursor);
    _jump->setFocusPolicy(Qt::TabFocus);
    _jump->hide();
    connect(_jump, &QPushButton::clicked, this, &TimelineView::jumpToLatest);
}

void TimelineView::jumpToLatest() {
    _awayFromId.reset();
    if (_state.centerId || _state.hasMoreNewer) {
        // Detached: the host returns the timeline to its live window, which lands at the bottom.
        Q_EMIT latestWanted();
        return;
    }
    scrollToBottom();
    updateJumpControl();
}

// Walks back from the newest message to the one that was last when the user left the bottom, and
// counts those not sent by the viewer. If the user left at m5 and m6 is the viewer's own, then m7
// and m8 from others give 2.
int TimelineView::newSinceAway() const {
    if (!_awayFromId) return 0;
    const QList<Message> &messages = _state.timeline.messages();
    int count = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const Message &m = messages[i];
        if (m.id == *_awayFromId) return count;
        if (!(m.senderId && *m.senderId == _context.viewerId)) ++count;
    }
    return 0;  // the row the user left at is gone: say nothing about a count
}

void TimelineView::updateJumpControl() {
    if (!_jump) return;
    const bool detached = _state.centerId.has_value() || _state.hasMoreNewer;
    const int below = scrollMaximum() - scrollValue();
    const bool far = below > viewport()->height();
    // The mark is first dropped at the bottom and then set if the view has just left it. It names
    // the newest message at that moment, so only messages arriving later are counted.
    if (_pinned || below <= 1) _awayFromId.reset();
    if (!_pinned && !_awayFromId && !detached && !_state.timeline.messages().isEmpty()) {
        _awayFromId = _state.timeline.messages().last().id;
    }
    // The button shows when newer messages are not loaded, or when more than one full viewport
    // lies below. With a viewport of 600, being 600 from the bottom hides it and 601 shows it.
    if (!(detached || far)) {
        _jump->hide();
        return;
    }
    // In a detached window the loaded list does not end at the newest message, so a count from it
    // would say too little and none is given.
    const int fresh = detached ? 0 : newSinceAway();
    const QString text =
        fresh > 0 ? _formats.l10n().messagesNewMessagesBelow(fresh) : _formats.l10n().messagesJumpToLatest();
    if (_jump->text() != text) _jump->setText(text);
    setKitLook(_jump, "jump");
    placeJumpControl();
    _jump->show();
    _jump->raise();
}

void TimelineView::placeJumpControl() {
    // The size is settled first because centring uses the width. The button is a child of the
    // view, not of the viewport, hence the viewport's geometry in the view's coordinates.
    _jump->adjustSize();
    const QRect area = viewport()->geometry();
    _jump->move(area.center().x() - _jump->width() / 2, area.bottom() - 12 - _jump->height());
}

TimelineView::~TimelineView() = default;

// ---- inputs ---------------------------------------------------------------------------------

TileEnv TimelineView::env() const {
    // Collects what a tile needs for layout. The pointers lead to this view's own members, so the
    // result must not be used after the view is gone.
    TileEnv e;
    e.theme = _theme.get();
    e.formats = &_formats;
    e.context = &_context;
    e.emoji = _emoji;
    e.workRefs = _workRefs;
    e.media = _media;
    e.layout = _layout;
    // The floor of 120 keeps a tile from being laid out at zero or a few pixels while the widget
    // has no proper size yet.
    e.width = std::max(120, viewport()->width());
    // Phone layout follows the width of the window, not that of the list, so a narrow list in a
    // wide window keeps the desktop form.
    e.phone = phoneTimelineLayout(window() ? window()->width() : width());
    e.font = font();
    e.direction = layoutDirection();
    e.contents = &_contents;
    return e;
}

// A tile stores this key and is rebuilt when the key differs, so a resize or a font change needs
// no explicit invalidation. Formats, context, emoji, media, work references and contents are not
// part of it: their setters drop the tiles themselves. A new input to env() that affects layout
// needs one or the other.
quint64 TimelineView::envKey() const {
    size_t k = size_t(viewport()->width()) * 2654435761u;
    k = combine(k, size_t(_layout));
    k = combine(k, size_t(_theme ? _theme->isDark() : 0));
    k = combine(k, _theme ? size_t(_theme->appSeed().seed) : 0);
    k = combine(k, size_t(font().pixelSize()));
    k = combine(k, size_t(layoutDirection()));
    k = combine(k, size_t(phoneTimelineLayout(window() ? window()->width() : width())));
    return k;
}

// Gathers one message with everything from its surroundings that its tile shows. A row is rebuilt
// only when its revision moves, so whatever is read here from outside the message must also be
// hashed in extrasOf() or have a setter that drops tiles.
TileInput TimelineView::inputFor(int index) const {
    const QList<Message> &messages = _state.timeline.messages();
    const Message &m = messages[index];
    TileInput in;
    in.facts.message = m;
    in.facts.delivery = _state.deliveryOf(m.id);
    if (const auto it = _state.failed.constFind(m.id); it != _state.failed.constEnd()) in.facts.failure = *it;
    in.facts.unsent = _state.unsent.contains(m.id);
    in.facts.sessionOnly = _state.sessionOnly.contains(m.id);
    // Asked only for messages sent by an app and no user, and only if the host supplied the
    // callback.
    in.facts.ownsApp = m.appId && !m.senderId && _ownsApp && _ownsApp(*m.appId);
    in.facts.hasThreadOpener = _threadOpener && !_context.inThread;
    // A deleted message shows no pin, even while the pin map still has an entry for it.
    if (const auto pin = _pins.constFind(m.id); pin != _pins.constEnd() && !m.deletedAt) {
        in.pin = *pin;
        in.facts.pinned = true;
    }
    if (index > 0) in.previous = messages[index - 1];
    const QList<Reaction> &reactions = _state.reactions.forMessage(m.id);
    if (!reactions.isEmpty()) in.reactions = groupReactions(drawnReactions(reactions), _context.viewerId);
    if (m.replyToId) in.quoted = _state.find(*m.replyToId);
    if (m.kind == MessageKind::system && m.event && m.event->message) {
        const std::optional<Message> target = _state.find(*m.event->message);
        if (target) in.pinTarget = target->deletedAt ? PinTargetState::deleted : PinTargetState::live;
    }
    if (m.kind == MessageKind::threadBroadcast && m.broadcastRootId) in.broadcastRoot = _state.find(*m.broadcastRootId);
    if (m.forwardedFromId) {
        // The name is given only when the source message is loaded and is not a forward itself.
        // Otherwise the field stays empty.
        if (const std::optional<Message> original = _state.find(*m.forwardedFromId);
            original && !original->forwardedFromId) {
            in.forwardedName = senderName(_formats.l10n(), *original, _context);
        }
    }
    return in;
}

// Hashes what surrounds a message and can change its tile: the previous message, reactions,
// delivery, the quoted or shared messages, and the pin. setState() and setPins() compare it with
// the stored value and give the row a new revision only if it differs. The message's own content
// is not covered; setState() learns of that from the updated set.
size_t TimelineView::extrasOf(int index) const {
    const QList<Message> &messages = _state.timeline.messages();
    const Message &m = messages[index];
    size_t h = qHash(index > 0 ? messages[index - 1].id : QString());
    if (index > 0) h = combine(h, size_t(messages[index - 1].createdAtMicros));
    for (const Reaction &r : _state.reactions.forMessage(m.id)) h = combine(h, qHash(r.id));
    h = combine(h, size_t(_state.deliveryOf(m.id)));
    h = combine(h, qHash(_state.failed.value(m.id)));
    // Unsent counts 3 and session-only counts 1, so the four combinations give 0, 1, 3 and 4 and
    // none is taken for another.
    h = combine(h, size_t(_state.unsent.contains(m.id)) * 3 + size_t(_state.sessionOnly.contains(m.id)));
    if (m.replyToId) {
        const std::optional<Message> q = _state.find(*m.replyToId);
        // A quoted message that is not loaded adds a fixed number, so its arrival or removal
        // changes the hash and the quote is redrawn.
        h = combine(h, q ? qHash(*q) : 7);
    }
    if (m.forwardedFromId) h = combine(h, size_t(_state.find(*m.forwardedFromId).has_value()));
    if (m.kind == MessageKind::threadBroadcast && m.broadcastRootId) {
        const std::optional<Message> root = _state.find(*m.broadcastRootId);
        h = combine(h, root ? qHash(*root) : 11);
    }
    if (m.kind == MessageKind::system && m.event && m.event->message) {
        const std::optional<Message> q = _state.find(*m.event->message);
        // Mirrors the pin target in inputFor(): 0 for not loaded, 1 for live, 2 for deleted.
        h = combine(h, q ? (q->deletedAt ? 2 : 1) : 0);
    }
    if (const auto pin = _pins.constFind(m.id); pin != _pins.constEnd()) {
        h = combine(h, qHash(pin->pinnedBy.value_or(QString())) ^ qHash(pin->pinnedByApp.value_or(QString())) ^ 5);
    }
    return h;
}

// Builds a new row list from the state and takes over the tile and measured height of each message
// that was already there, so unchanged messages are not laid out again. The anchor is captured
// first, while the scroll value still matches the old rows and sums.
void TimelineView::setState(const messages::ConversationViewState &state) {
    const Anchor anchor = _pinned ? Anchor{} : captureAnchor();
    const bool centreChanged = state.centerId != _state.centerId;
    _state = state;
    const QList<Message> &messages = _state.timeline.messages();
    // An edge row exists while there is more to load on that side, and also while an error or a
    // missing connection has to be shown there.
    const bool olderEdge = _state.timeline.hasMore() || _state.olderError || _state.olderNeedsConnection;
    const bool newerEdge = _state.hasMoreNewer || _state.newerError || _state.newerNeedsConnection;

    std::vector<Row> rows;
    rows.reserve(size_t(messages.size()) + 2);
    QHash<QString, int> byId;
    byId.reserve(messages.size() + 2);
    // Points into the old row list, which stays in place until the new one replaces it further
    // down.
    auto take = [&](const QString &id) -> Row * {
        const auto it = _rowById.constFind(id);
        return it == _rowById.constEnd() ? nullptr : &_rows[size_t(*it)];
    };
    if (olderEdge) {
        Row r;
        r.kind = RowKind::olderEdge;
        r.id = QStringLiteral("older-edge");
        // Edge rows have a fixed height and no tile, so they count as measured from the start.
        r.height = kEdgeHeight;
        r.measured = true;
        byId.insert(r.id, int(rows.size()));
        rows.push_back(std::move(r));
    }
    for (int i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        Row r;
        if (Row *old = take(m.id); old && old->kind == RowKind::message) r = std::move(*old);
        r.kind = RowKind::message;
        r.id = m.id;
        r.index = i;
        const size_t extras = extrasOf(i);
        // Revision 0 marks a row that did not exist before. The counter only goes up, so a tile
        // built for an earlier revision is not taken for a current one.
        if (r.revision == 0 || extras != r.extras || state.updated.contains(m.id) || state.inserted.contains(m.id)) {
            r.revision = _nextRevision++;
            r.extras = extras;
        }
        byId.insert(m.id, int(rows.size()));
        rows.push_back(std::move(r));
    }
    if (newerEdge) {
        Row r;
        r.kind = RowKind::newerEdge;
        r.id = QStringLiteral("newer-edge");
        r.height = kEdgeHeight;
        r.measured = true;
        byId.insert(r.id, int(rows.size()));
        rows.push_back(std::move(r));
    }
    // The anchor row may be gone: the next surviving row of the old order stands in for it.
    Anchor kept = anchor;
    if (!_pinned && !kept.id.isEmpty() && !byId.contains(kept.id)) {
        kept.id.clear();
        for (int i = kept.index + 1; i < int(_rows.size()); ++i) {
            if (byId.contains(_rows[size_t(i)].id)) {
                kept.id = _rows[size_t(i)].id;
                kept.offset =
                    anchor.offset + (_tops.size() > size_t(i) ? _tops[size_t(i)] - _tops[size_t(anchor.index)] : 0);
                break;
            }
        }
    }
    // A selection keeps its rows by id.
    auto remap = [&](std::optional<TextPoint> &p) {
        if (!p) return;
        if (p->row < 0 || p->row >= int(_rows.size())) {
            p.reset();
            return;
        }
        const auto it = byId.constFind(_rows[size_t(p->row)].id);
        if (it == byId.constEnd())
            p.reset();
        else
            p->row = *it;
    };
    remap(_selAnchor);
    remap(_selFocus);
    if (!_selAnchor || !_selFocus) {
        _selAnchor.reset();
        _selFocus.reset();
    }
    _rows = std::move(rows);
    _rowById = std::move(byId);
    _topsDirty = true;
    // With no load running, checkEdges() may ask for this side again.
    if (!_state.loadingOlder) _olderAsked = false;
    if (!_state.loadingNewer) _newerAsked = false;
    if (_toolbarId && !_rowById.contains(*_toolbarId)) hideToolbarNow();

    // The sums and the scroll range must fit the new rows before any scrolling below, because
    // applyScroll() clamps to the scroll bar's maximum.
    rebuildTops();
    updateScrollRange();
    // A new centre puts that message's lower edge at the bottom of the viewport. Without a new
    // centre, a pinned list follows the newest message and any other keeps its anchor row where it
    // was.
    if (centreChanged && _state.centerId && _rowById.contains(*_state.centerId)) {
        _pinned = false;
        placeAtBottom(*_state.centerId);
    } else if (centreChanged && !_state.centerId) {
        // Back to the live window (a send, or the jump control): the newest message at the bottom.
        _landingId.reset();
        _pinned = true;
        applyScroll(scrollMaximum());
    } else if (_pinned) {
        applyScroll(scrollMaximum());
    } else {
        restoreAnchor(kept);
    }
    layoutVisible();
    viewport()->update();
    // Runs after layout, since measured heights decide how near the edges are.
    checkEdges();
    updateJumpControl();
}

void TimelineView::invalidateTiles() {
    // Only the tiles go; the heights stay, so scroll positions hold until the rows near the screen
    // are measured again. Rows further away are rebuilt when they come near.
    for (Row &r : _rows) {
        r.tile.reset();
    }
    layoutVisible();
    viewport()->update();
}

void TimelineView::setContext(MessageListContext context) {
    _context = std::move(context);
    for (Row &r : _rows) r.revision = _nextRevision++;
    invalidateTiles();
}

void TimelineView::setLayoutMode(MessageLayout layout) {
    if (_layout == layout) return;
    _layout = layout;
    invalidateTiles();
}

void TimelineView::setTheme(ThemePtr theme) {
    _theme = std::move(theme);
    invalidateTiles();
    updateJumpControl();
}

void TimelineView::setFormats(const AppFormats &formats) {
    _formats = formats;
    for (Row &r : _rows) r.revision = _nextRevision++;
    invalidateTiles();
    updateJumpControl();
}

void TimelineView::setEmoji(std::shared_ptr<const CustomEmojiSource> emoji) {
    // The old source may live on in other views, so its signals are cut before the pointer
    // changes; otherwise it would keep invalidating this list.
    for (const QMetaObject::Connection &c : std::as_const(_emojiConnections)) disconnect(c);
    _emojiConnections.clear();
    _emoji = std::move(emoji);
    // A changed catalog changes what bodies hold; a picture or frame only needs painting.
    if (CustomEmojiNotices *notices = _emoji ? _emoji->notices() : nullptr) {
        _emojiConnections << connect(notices, &CustomEmojiNotices::catalogChanged, this, [this] { invalidateTiles(); });
        _emojiConnections << connect(notices, &CustomEmojiNotices::picturesChanged, viewport(),
                                     [this] { viewport()->update(); });
    }
    invalidateTiles();
}

void TimelineView::setWorkRefs(std::shared_ptr<WorkRefChipSource> refs) {
    disconnect(_workRefsChanged);
    _workRefs = std::move(refs);
    // Resolved references change what the chips look like: the rows are laid out again.
    if (_workRefs)
        _workRefsChanged = connect(_workRefs.get(), &WorkRefChipSource::changed, this, [this] { invalidateTiles(); });
    invalidateTiles();
}

void TimelineView::setMedia(std::shared_ptr<const TimelineMediaSource> media) {
    for (const QMetaObject::Connection &c : _mediaConnections) disconnect(c);
    _mediaConnections.clear();
    // _media is never null after this: a null argument becomes a NoMediaYet, so the line below can
    // call it without a test.
    _media = media ? std::move(media) : std::make_shared<NoMediaYet>();
    if (TimelineMediaNotices *notices = _media->notices()) {
        _mediaConnections.push_back(
            connect(notices, &TimelineMediaNotices::factsChanged, this, [this] { invalidateTiles(); }));
        _mediaConnections.push_back(
            connect(notices, &TimelineMediaNotices::picturesChanged, viewport(), [this] { viewport()->update(); }));
    }
    invalidateTiles();
}

// Rehashes each message row and gives a new revision only to those whose pin changed. The other
// tiles stay as they are.
void TimelineView::setPins(QHash<QString, PinInfo> pins) {
    _pins = std::move(pins);
    for (int i = 0; i < int(_rows.size()); ++i) {
        Row &r = _rows[size_t(i)];
        if (r.kind != RowKind::message) continue;
        const size_t extras = extrasOf(r.index);
        if (extras != r.extras) {
            r.extras = extras;
            r.revision = _nextRevision++;
        }
    }
    layoutVisible();
    viewport()->update();
}

void TimelineView::setRowContents(RowContentSources sources) {
    for (const QMetaObject::Connection &c : _contentConnections) disconnect(c);
    _contentConnections.clear();
    _contents = std::move(sources);
    for (const std::shared_ptr<RowContentSource> &source : _contents) {
        // The list may hold null sources. They are skipped here and again in permissionsOf().
        if (!source) continue;
        _contentConnections.push_back(
            connect(source.get(), &RowContentSource::changed, this, &TimelineView::onContentsChanged));
        _contentConnections.push_back(
            connect(source.get(), &RowContentSource::repaintWanted, this, &TimelineView::repaintRow));
        _contentConnections.push_back(connect(source.get(), &RowContentSource::actionWanted, this,
                                              [this](const QString &id, const MessageAction &action) {
                                                  // A source can serve messages that are not in this
                                                  // list, so an action for an unknown id is dropped.
                                                  if (rowIndexOf(id) >= 0) Q_EMIT actionRequested(id, action);
                                              }));
    }
    for (Row &r : _rows) r.revision = _nextRevision++;
    invalidateTiles();
}

void TimelineView::onContentsChanged(const QString &messageId) {
    // Laid out again on the next turn of the event loop, never inside the emit: the content
    // that asked is often still running its own click handler, reading its own members, and a
    // new tile now would free it under that handler. Changes until then are laid out once.
    if (messageId.isEmpty())
        _allContentsChanged = true;
    else
        _changedContents.insert(messageId);
    // One queued call serves all changes reported before it runs, whether single rows or all of
    // them.
    if (_contentsChangeQueued) return;
    _contentsChangeQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { applyContentsChanges(); }, Qt::QueuedConnection);
}

void TimelineView::applyContentsChanges() {
    // The flag and both collections are reset before any layout. A change reported while the rows
    // below are laid out is thus kept and queued for the next turn, not lost.
    _contentsChangeQueued = false;
    const bool all = std::exchange(_allContentsChanged, false);
    const QSet<QString> ids = std::exchange(_changedContents, {});
    const Anchor anchor = _pinned ? Anchor{} : captureAnchor();
    bool any = false;
    if (all) {
        for (Row &r : _rows) r.revision = _nextRevision++;
        any = !_rows.empty();
    } else {
        for (const QString &id : ids) {
            const int i = rowIndexOf(id);
            // The message may have left the list between the report and this turn.
            if (i < 0) continue;
            _rows[size_t(i)].revision = _nextRevision++;
            any = true;
        }
    }
    if (!any) return;
    layoutVisible();
    updateScrollRange();
    // Puts back the row that was at the top before the change, so content growing above it does
    // not move what is being read.
    restoreAnchor(anchor);
    viewport()->update();
}

void TimelineView::repaintRow(const QString &messageId) {
    const int i = rowIndexOf(messageId);
    // Without one sum per row plus the total, positions are out of step with the rows; nothing is
    // repainted then.
    if (i < 0 || _tops.size() != _rows.size() + 1) return;
    // Turns a content position into a viewport one: a row at 500 with the list scrolled to 450
    // lies at 50. For short content the scroll value is 0 and the padding pushes the rows down.
    const int top = _tops[size_t(i)] - (scrollValue() - paddingTop());
    const QRect r(0, top, viewport()->width(), _rows[size_t(i)].height);
    if (r.intersects(viewport()->rect())) viewport()->update(r.intersected(viewport()->rect()));
}

QList<QWidget *> TimelineView::rowWidgets() const {
    QList<QWidget *> out;
    for (const PooledWidget &p : _pool) {
        // An empty key marks a pooled widget that is free and belongs to no row.
        if (!p.key.isEmpty() && p.widget) out << p.widget;
    }
    return out;
}

QList<QWidget *> TimelineView::rowWidgetsOf(const QString &id) const {
    QList<QWidget *> out;
    for (const PooledWidget &p : _pool) {
        if (!p.key.isEmpty() && p.widget && p.widget->isVisible() && _slotRows.value(p.key) == id) out << p.widget;
    }
    return out;
}

namespace {

// The row's own parts a click acts on that a reader reaches as buttons: a photo tile, the quote
// that leads to its message, the line that shows a copy in its thread, the label of a comment
// shared from a work item.
bool readerPressable(HitKind kind) {
    return kind == HitKind::photo || kind == HitKind::quote || kind == HitKind::broadcastOpen ||
           kind == HitKind::workForwarded;
}

}  // namespace

std::vector<RowContentAccessiblePart> TimelineView::rowPartsOf(const QString &id) const {
    std::vector<RowContentAccessiblePart> out;
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return out;
    const MessageTile *tile = tileIfLaidOut(i);
    if (!tile) return out;
    // In the order the row draws them: each content's parts where its first part lies.
    const std::vector<MessageTile::PlacedContent> &contents = tile->contents();
    // Several hit areas can belong to one content, so each content is marked once listed and its
    // parts appear a single time, at the place of its first area.
    std::vector<bool> listed(contents.size(), false);
    const auto listContent = [&](size_t at) {
        if (at >= contents.size() || listed[at]) return;
        listed[at] = true;
        for (RowContentAccessiblePart part : contents[at].content->accessibleParts()) {
            // A part without a hit area in the tile has no place on screen and cannot be pressed,
            // so it is left out.
            if (!tile->part(part.key)) continue;
            part.name = accessibleText(part.name);
            out.push_back(std::move(part));
        }
    };
    for (const HitArea &area : tile->hits()) {
        if (area.kind == HitKind::content || (area.kind == HitKind::decoration && !area.argument.isEmpty())) {
            bool ok = false;
            // For content areas the argument is the content's index as text, such as "0". Anything
            // that is not a number is passed over.
            const int at = area.argument.toInt(&ok);
            if (ok && at >= 0) listContent(size_t(at));
        } else if (readerPressable(area.kind)) {
            const QString name = accessibleText(tile->tooltipOf(area));
            if (!name.trimmed().isEmpty()) {
                out.push_back(RowContentAccessiblePart{area.key, name, false, true, area.enabled});
            }
        }
    }
    // Contents that own no hit area come last.
    for (size_t at = 0; at < contents.size(); ++at) listContent(at);
    return out;
}

// Presses a part by key for the keyboard and for accessibility, through the same activate() as a
// click. False means that nothing was pressed: the row is not laid out, the key is unknown, or the
// part is disabled or of a kind not pressed this way.
bool TimelineView::pressPart(const QString &id, const QString &key) {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return false;
    const MessageTile *tile = tileIfLaidOut(i);
    const HitArea *area = tile ? tile->part(key) : nullptr;
    const bool pressable =
        area && (area->kind == HitKind::content || area->kind == HitKind::reaction || readerPressable(area->kind));
    if (!pressable || !area->enabled) return false;
    Hit hit;
    hit.row = i;
    hit.area = area;
    activate(hit);
    return true;
}

// Moves focus into the widgets placed for the current row, to the first or the last that takes
// Tab. With none it returns false, and the caller lets Tab leave the list.
bool TimelineView::focusRowWidgets(bool last) {
    if (!_currentId) return false;
    QList<QWidget *> focusable;
    for (QWidget *w : rowWidgetsOf(*_currentId)) {
        if (w->focusPolicy() & Qt::TabFocus) focusable << w;
        for (QWidget *c : w->findChildren<QWidget *>()) {
            if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(w) && c->isEnabled()) focusable << c;
        }
    }
    if (focusable.isEmpty()) return false;
    (last ? focusable.last() : focusable.first())->setFocus(last ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

void TimelineView::schedulePlacement() {
    // Placing calls layoutVisible(), which asks for placement again at its end. Refusing while
    // placing breaks that circle; the queued flag folds many requests into one call.
    if (_placementQueued || _placing) return;
    _placementQueued = true;
    // A queued call of normal priority runs before the low-priority request that paints the frame.
    QMetaObject::invokeMethod(
        this, [this] { placeRowWidgets(); }, Qt::QueuedConnection);
}

void TimelineView::placeRowWidgets() {
    _placementQueued = false;
    // A list not shown leaves its widgets as they are and makes none (a player would play unseen);
    // its first frame asks again.
    if (_placing || !viewport()->isVisible()) return;
    // Set across the whole pass, because making, binding or showing a widget may lead back to
    // layout and another request.
    _placing = true;
    QHash<QString, std::pair<RowWidgetSlot, QRect>> slots;
    QHash<QString, QString> slotRows;
    if (!_rows.empty()) {
        // Tiles are brought up to date first, so the slot positions read below are final for this
        // pass.
        layoutVisible();
        const int offset = scrollValue() - paddingTop();
        const QRect shown = viewport()->rect();
        for (int i = rowIndexAt(std::max(0, offset)); i >= 0 && i < int(_rows.size()); ++i) {
            const int top = _tops[size_t(i)] - offset;
            if (top >= shown.height()) break;
            Row &row = _rows[size_t(i)];
            if (top + row.height <= 0 || row.kind != RowKind::message) continue;
            const MessageTile *tile = tileOf(row);
            if (tile->contents().empty()) continue;
            for (RowWidgetSlot &slot : tile->widgetSlots()) {
                const QRect r = slot.rect.translated(0, top).toAlignedRect();
                if (!r.intersects(shown)) continue;
                // The key is copied first because the slot itself is moved into the hash two lines
                // down.
                const QString key = slot.key;
                slotRows.insert(key, row.id);
                slots.insert(key, {std::move(slot), r});
            }
        }
    }
    // rowWidgetsOf() uses this map to tell which row a placed widget belongs to.
    _slotRows = std::move(slotRows);
    placeSlots(slots);
    _placing = false;
}

// Tells whether the widgets already sit where the rows were just painted, so a frame in which
// nothing moved asks for no placement. After a partial paint only the painted slots can be judged;
// after a full one, a widget whose slot was not painted also counts as out of place.
bool TimelineView::placedAsPainted(const QHash<QString, QRect> &painted, bool wholeView) const {
    for (auto it = painted.constBegin(); it != painted.constEnd(); ++it) {
        const auto p = std::find_if(_pool.begin(), _pool.end(),
                                    [&](const PooledWidget &w) { return w.key == it.key() && w.widget; });
        if (p == _pool.end() || !p->widget->isVisible() || p->widget->geometry() != it.value()) return false;
    }
    if (!wholeView) return true;
    // Every placed widget still has its slot on screen.
    return std::all_of(_pool.begin(), _pool.end(),
                       [&](const PooledWidget &w) { return w.key.isEmpty() || painted.contains(w.key); });
}

// Works in three steps whose order matters: widgets of vanished slots are freed, then each slot
// gets a widget, then surplus free ones are deleted. Freeing first lets a widget leaving the top
// of the screen serve a row entering at the bottom in the same pass.
void TimelineView::placeSlots(const QHash<QString, std::pair<RowWidgetSlot, QRect>> &slots) {
    // Widgets of slots no longer visible go back to the pool; a few free ones per kind stay.
    std::vector<std::function<void()>> released;
    for (auto it = _pool.begin(); it != _pool.end();) {
        if (!it->key.isEmpty() && !slots.contains(it->key)) {
            if (!it->reusable) {
                // A widget made for one slot only (a playing embed) stops when its row goes.
                if (it->widget) it->widget->deleteLater();
                if (it->released) released.push_back(it->released);
                it = _pool.erase(it);
                continue;
            }
            it->key.clear();
            if (it->widget) it->widget->hide();
        }
        ++it;
    }
    for (auto it = slots.constBegin(); it != slots.constEnd(); ++it) {
        const RowWidgetSlot &slot = it->first;
        const QRect rect = it->second;
        PooledWidget *use = nullptr;
        for (PooledWidget &p : _pool) {
            // A slot that already has its widget keeps it and is not bound again, so the widget's
            // own state, such as typed text, survives scrolling.
            if (p.key == slot.key && p.widget) use = &p;
        }
        bool bind = false;
        if (!use) {
            for (PooledWidget &p : _pool) {
                if (p.key.isEmpty() && p.kind == slot.kind && p.widget) {
                    use = &p;
                    break;
                }
            }
            if (!use && slot.make) {
                QWidget *w = slot.make(viewport());
                if (!w) continue;
                _pool.push_back(PooledWidget{slot.kind, QString(), w, slot.reusable, slot.released});
                // Taken after the push, since growing the pool may move its entries and leave
                // older pointers dangling.
                use = &_pool.back();
            }
            if (!use) continue;
            use->key = slot.key;
            bind = true;
        }
        QWidget *w = use->widget;
        // Binding happens only when a widget changes hands. The object name becomes the slot's
        // key, by which keyRect(), keyEnabled() and keyTooltip() find it.
        if (bind) {
            if (slot.bind) slot.bind(w);
            w->setObjectName(slot.key);
        }
        // Geometry comes before showing, so a reused widget does not appear for a moment at its
        // old place.
        if (w->geometry() != rect) w->setGeometry(rect);
        if (!w->isVisible()) w->show();
    }
    constexpr int kFreePerKind = 4;
    QHash<QString, int> free;
    for (auto it = _pool.begin(); it != _pool.end();) {
        if (!it->widget) {
            it = _pool.erase(it);
            continue;
        }
        // Four free widgets per kind are kept for reuse; a fifth of the same kind is deleted.
        if (it->key.isEmpty() && ++free[it->kind] > kFreePerKind) {
            it->widget->deleteLater();
            it = _pool.erase(it);
            continue;
        }
        ++it;
    }
    // Called last, once the pool is no longer being walked, because a callback may cause changes
    // that reach the pool.
    for (const std::function<void()> &tell : released) tell();
}

void TimelineView::setEmptyText(std::optional<QString> text) {
    _emptyText = std::move(text);
    viewport()->update();
}

// ---- geometry -------------------------------------------------------------------------------

MessageTile *TimelineView::tileOf(Row &row) {
    // Returns the row's tile, building it if the row's revision or the environment key has moved
    // on. A changed height only marks the sums dirty: the caller must run rebuildTops() before it
    // reads positions. Null for edge rows.
    if (row.kind != RowKind::message) return nullptr;
    const quint64 key = envKey();
    // The stamp is what dropFarTiles() sorts by when it looks for the least recently used tiles.
    row.lastUse = ++_useClock;
    if (row.tile && row.tileRevision == row.revision && row.tileEnv == key) return row.tile.get();
    row.tile = std::make_shared<MessageTile>(inputFor(row.index), env());
    row.tileRevision = row.revision;
    row.tileEnv = key;
    // Rounded up to whole pixels, so a tile of 40.2 gets a row of 41 and does not run into the
    // next one.
    const int h = int(std::ceil(row.tile->height()));
    if (h != row.height || !row.measured) {
        row.height = h;
        row.measured = true;
        _topsDirty = true;
    }
    return row.tile.get();
}

// Lays the existing tile out again in place, keeping the same tile object, where a new revision
// would make a new one. A row without a tile needs nothing, since it is measured when it is next
// built.
void TimelineView::refreshRow(const QString &id) {
    const int i = rowIndexOf(id);
    if (i < 0 || !_rows[size_t(i)].tile) return;
    const Anchor anchor = _pinned ? Anchor{} : captureAnchor();
    Row &row = _rows[size_t(i)];
    row.tile->relayout();
    row.height = int(std::ceil(row.tile->height()));
    _topsDirty = true;
    updateScrollRange();
    restoreAnchor(anchor);
    viewport()->update();
}

MessageTile *TimelineView::tileFor(const QString &id) {
    const int i = rowIndexOf(id);
    if (i < 0) return nullptr;
    return tileOf(i);
}

const MessageTile *TimelineView::tileIfLaidOut(int rowIndex) const { return tileIfLaidOut(rowIndex, envKey()); }

// Looks but never builds, which is what const methods need. A tile from an older revision or
// another environment counts as missing. Loops pass in a key computed once, so it is not computed
// again for every row.
const MessageTile *TimelineView::tileIfLaidOut(int rowIndex, quint64 env) const {
    if (rowIndex < 0 || rowIndex >= int(_rows.size())) return nullptr;
    const Row &r = _rows[size_t(rowIndex)];
    if (!r.tile || r.tileRevision != r.revision || r.tileEnv != env) return nullptr;
    return r.tile.get();
}

int TimelineView::laidOutCount() const {
    int n = 0;
    for (const Row &r : _rows) n += r.tile ? 1 : 0;
    return n;
}

// Running sums with one entry more than there are rows: heights 40, 60 and 30 give 0, 40, 100 and
// 130. The last entry is the content height, and entry i + 1 is the lower edge of row i.
void TimelineView::rebuildTops() {
    if (!_topsDirty && _tops.size() == _rows.size() + 1) return;
    _tops.resize(_rows.size() + 1);
    int y = 0;
    for (size_t i = 0; i < _rows.size(); ++i) {
        _tops[i] = y;
        y += _rows[i].height;
    }
    _tops[_rows.size()] = y;
    _topsDirty = false;
}

int TimelineView::contentHeight() const { return _tops.empty() ? 0 : _tops.back(); }

// Short content sits at the bottom, where new messages arrive.
int TimelineView::paddingTop() const { return std::max(0, viewport()->height() - contentHeight()); }

// Finds the last row starting at or above the position. With tops 0, 40, 100 and a total of 130,
// 39 gives row 0, 40 gives row 1 and 500 gives row 2; a negative position gives row 0. Only an
// empty list returns -1, so callers that must tell "outside" check the height themselves.
int TimelineView::rowIndexAt(int contentY) const {
    if (_rows.empty()) return -1;
    const auto it = std::upper_bound(_tops.begin(), _tops.end() - 1, contentY);
    return std::clamp(int(it - _tops.begin()) - 1, 0, int(_rows.size()) - 1);
}

int TimelineView::rowIndexOf(const QString &id) const { return _rowById.value(id, -1); }

int TimelineView::rowTop(const QString &id) const {
    const int i = rowIndexOf(id);
    return i < 0 ? -1 : _tops[size_t(i)];
}

int TimelineView::scrollValue() const { return verticalScrollBar()->value(); }
int TimelineView::scrollMaximum() const { return verticalScrollBar()->maximum(); }

void TimelineView::updateScrollRange() {
    rebuildTops();
    // Changing the range can clamp the value and emit valueChanged. The flag tells the handler
    // that this is not the user scrolling.
    _settingScroll = true;
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(48);
    _settingScroll = false;
}

// Moves the bar without the follow-up of a user scroll: the pin, the anchor and the layout are
// left alone. setScrollValue() below takes the other path and runs them all.
void TimelineView::applyScroll(int value) {
    _settingScroll = true;
    verticalScrollBar()->setValue(std::clamp(value, 0, scrollMaximum()));
    _settingScroll = false;
}

void TimelineView::setScrollValue(int value) { verticalScrollBar()->setValue(value); }

// Records a row and the distance from the scroll value to its top, so the same picture can be
// restored after heights change. Scrolled to 1030 with a row at 1000, the offset is -30; if that
// row later starts at 1200, restoring scrolls to 1230. A landed message is preferred to the top
// row. With stale sums the result is empty.
TimelineView::Anchor TimelineView::captureAnchor() const {
    if (_rows.empty() || _tops.size() != _rows.size() + 1) return {};
    const int v = scrollValue();
    if (_landingId) {
        if (const int landed = rowIndexOf(*_landingId); landed >= 0) {
            return Anchor{*_landingId, _tops[size_t(landed)] - v, landed};
        }
    }
    const int i = rowIndexAt(v);
    if (i < 0) return {};
    return Anchor{_rows[size_t(i)].id, _tops[size_t(i)] - v, i};
}

// The pin wins over any anchor. An id that is empty or no longer in the list leaves the scroll
// value as it is.
void TimelineView::restoreAnchor(const Anchor &anchor) {
    if (_pinned) {
        applyScroll(scrollMaximum());
        return;
    }
    const int i = rowIndexOf(anchor.id);
    if (i < 0) return;
    applyScroll(_tops[size_t(i)] - anchor.offset);
    if (scrollValue() >= scrollMaximum() - 1 && scrollMaximum() > 0) {
        // The content below ran out: what is shown is the bottom now.
    }
}

// Builds tiles for the rows near the screen until their heights settle. Measuring a row can move
// others into or out of range, so each round starts from fresh sums and the anchor is restored
// after a change. Four rounds bound the work of one call. The guard stops the scroll changes made
// here from starting a second pass inside this one.
void TimelineView::layoutVisible() {
    if (_rows.empty() || _inLayout) return;
    _inLayout = true;
    const int vh = std::max(1, viewport()->height());
    for (int round = 0; round < 4; ++round) {
        rebuildTops();
        const Anchor anchor = _pinned ? Anchor{} : captureAnchor();
        const int v = scrollValue();
        // Half a screen is laid out beyond each end: scrolled to 1000 with a viewport of 600, the
        // rows from 700 to 1900 are built.
        const int first = rowIndexAt(std::max(0, v - vh / 2));
        const int last = rowIndexAt(v + vh + vh / 2);
        bool changed = false;
        for (int i = first; i <= last && i >= 0; ++i) {
            const int before = _rows[size_t(i)].height;
            tileOf(i);
            changed |= _rows[size_t(i)].height != before;
        }
        // Old tiles are dropped only in a round that changed no height, when the range is final.
        if (!changed) {
            dropFarTiles(first, last);
            break;
        }
        _topsDirty = true;
        updateScrollRange();
        restoreAnchor(anchor);
    }
    _inLayout = false;
    // Both depend on row positions, which may just have changed.
    placeToolbar();
    schedulePlacement();
}

void TimelineView::dropFarTiles(int first, int last) {
    // Once many tiles are held, the least recently used of those more than two screens away go,
    // a few per frame so that no frame pays for many at once; their measured heights stay.
    constexpr int kKeep = 160;
    constexpr int kPerFrame = 12;
    int held = 0;
    for (const Row &r : _rows) held += r.tile ? 1 : 0;
    if (held <= kKeep) return;
    // The margin is twice the number of rows laid out, and at least 20 rows, so a short scroll
    // back finds its tiles still there.
    const int margin = std::max(20, (last - first) * 2);
    std::vector<std::pair<qint64, int>> far;
    for (int i = 0; i < int(_rows.size()); ++i) {
        const Row &r = _rows[size_t(i)];
        if (!r.tile || (i >= first - margin && i <= last + margin)) continue;
        // Rows inside the selection keep their tiles, because painting the selection and copying
        // its text need their layout.
        if (_selAnchor && _selFocus) {
            const auto [a, b] = std::minmax(_selAnchor->row, _selFocus->row);
            if (i >= a && i <= b) continue;
        }
        far.emplace_back(r.lastUse, i);
    }
    const size_t drop = std::min<size_t>(far.size(), size_t(std::min(kPerFrame, held - kKeep + kPerFrame)));
    // Only the entries about to go need to be in order, oldest use first; the rest stay unsorted.
    std::partial_sort(far.begin(), far.begin() + qsizetype(drop), far.end());
    for (size_t k = 0; k < drop; ++k) _rows[size_t(far[k].second)].tile.reset();
}

// Lets the list ask for older messages again after a load has ended, and checks at once whether
// the top is still within reach, so a load that brought too little to fill the screen is followed
// by another.
void TimelineView::olderSettled() {
    // A failed or offline end waits for its retry or the connection instead.
    if (_state.loadingOlder || _state.olderError || _state.olderNeedsConnection) return;
    _olderAsked = false;
    checkEdges();
}

void TimelineView::newerSettled() {
    if (_state.loadingNewer || _state.newerError || _state.newerNeedsConnection) return;
    _newerAsked = false;
    checkEdges();
}

void TimelineView::checkEdges() {
    if (_rows.empty()) return;
    const int v = scrollValue();
    // The asked flag keeps each scroll step from repeating the request. It is cleared by
    // setState() when no load is running, or by olderSettled(). A stored error blocks asking until
    // it is gone, so a failing load is not repeated in a loop.
    if (v <= kLoadMargin && (_state.timeline.hasMore() || _state.olderNeedsConnection) && !_state.loadingOlder &&
        !_state.olderError && !_olderAsked) {
        _olderAsked = true;
        Q_EMIT olderWanted();
    }
    const int fromBottom = scrollMaximum() - v;
    if (_state.hasMoreNewer && fromBottom <= kLoadMargin && !_state.loadingNewer && !_state.newerError &&
        !_newerAsked) {
        _newerAsked = true;
        Q_EMIT newerWanted();
    }
    // A window opened around a message has been read to its newest end, with nothing newer to
    // load; the host is told so.
    if (_state.centerId && !_state.hasMoreNewer && fromBottom <= 1) Q_EMIT settleWanted();
    // The timer runs only while an edge has a spinner to turn, so an idle list causes no wake-ups.
    // An older edge waiting for a connection shows no spinner.
    const bool spinning =
        (_state.timeline.hasMore() && !_state.olderError && !(_state.olderNeedsConnection && !_state.loadingOlder)) ||
        (_state.hasMoreNewer && !_state.newerError);
    if (spinning && !_spinner.isActive()) _spinner.start();
    if (!spinning) _spinner.stop();
}

void TimelineView::spinnerTick() {
    // 24 steps of 15 degrees make a full turn; at 50 ms a step that takes 1.2 seconds.
    _spinnerPhase = (_spinnerPhase + 1) % 24;
    if (_rows.empty()) return;
    const int v = scrollValue();
    const bool topVisible = _rows.front().kind == RowKind::olderEdge && v < kEdgeHeight;
    const bool bottomVisible = _rows.back().kind == RowKind::newerEdge && scrollMaximum() - v < kEdgeHeight;
    // The phase goes on while the edge is off screen, but nothing is repainted for it.
    if (topVisible || bottomVisible) viewport()->update();
}

void TimelineView::scrollToBottom() {
    // A running animation would scroll away again on its next step, so it is stopped first.
    _scrollAnimation.stop();
    _landingId.reset();
    _pinned = true;
    applyScroll(scrollMaximum());
    layoutVisible();
    // Laying out the last rows can change the content height, so the bottom is sought once more.
    applyScroll(scrollMaximum());
    viewport()->update();
    checkEdges();
}

// Puts the lower edge of a row at the bottom of the viewport: an edge at 2400 in a viewport of 600
// scrolls to 1800. The row is measured first, because its own height decides where that edge is.
bool TimelineView::placeAtBottom(const QString &id) {
    const int i = rowIndexOf(id);
    if (i < 0) return false;
    tileOf(i);
    rebuildTops();
    updateScrollRange();
    applyScroll(_tops[size_t(i) + 1] - viewport()->height());
    _pinned = !_landingId && scrollValue() >= scrollMaximum() - 1;
    _anchor = captureAnchor();
    layoutVisible();
    return true;
}

// Scrolls to a loaded message and highlights it. False means that the id is not in the list and
// nothing has moved.
bool TimelineView::scrollToMessage(const QString &id, bool animate, qreal alignment) {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return false;
    tileOf(i);
    rebuildTops();
    updateScrollRange();
    // 0 puts the row at the top of the viewport, 1 at its bottom.
    const int slack = viewport()->height() - _rows[size_t(i)].height;
    // The free space is shared out by the alignment. A viewport of 600 and a row of 100 leave 500;
    // at 0.5 the row's top goes 250 below the top of the viewport. The clamp keeps rows near
    // either end from asking for a position that does not exist.
    const int target = std::clamp(_tops[size_t(i)] - int(slack * alignment), 0, scrollMaximum());
    _scrollAnimation.stop();
    _scrollTargetId.reset();
    // The landed message holds the view while the rows around it lay out (pictures load,
    // previews come), even at the bottom, until the user scrolls.
    _landingId = id;
    _pinned = false;
    if (animate && std::abs(target - scrollValue()) > 0) {
        _scrollTargetId = id;
        _scrollAnimation.setStartValue(scrollValue());
        _scrollAnimation.setEndValue(target);
        _scrollAnimation.start();
    } else {
        // Unlike applyScroll(), this runs the full handler, so the rows around the target are laid
        // out and the edges checked.
        verticalScrollBar()->setValue(target);
    }
    highlight(id);
    return true;
}

void TimelineView::highlight(const QString &id) {
    _highlightId = id;
    // Starting the timer again restarts the full hold, so a second jump to the same message keeps
    // it lit longer.
    _highlightTimer.start(kHighlightMs);
    _highlightFade.stop();
    _highlightFade.setStartValue(_highlightAlpha);
    _highlightFade.setEndValue(1.0);
    _highlightFade.start();
}

// Ids of the rows that show at least one pixel, from top to bottom. Edge rows are included, so
// callers that want messages must skip them.
QStringList TimelineView::visibleRowIds() const {
    QStringList ids;
    if (_rows.empty()) return ids;
    const int v = scrollValue() - paddingTop();
    const int first = rowIndexAt(std::max(0, v));
    for (int i = first; i < int(_rows.size()) && _tops[size_t(i)] < v + viewport()->height(); ++i) {
        if (_tops[size_t(i) + 1] > v) ids << _rows[size_t(i)].id;
    }
    return ids;
}

void TimelineView::resizeEvent(QResizeEvent *event) {
    // Taken before the base class and the new range can move the scroll value. Tiles of the old
    // width fail the environment key and are built again during the layout below.
    const Anchor anchor = captureAnchor();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    restoreAnchor(anchor);
    relayoutForWidth(this, [&] { layoutVisible(); });
    if (_pinned) applyScroll(scrollMaximum());
    checkEdges();
    updateJumpControl();
}

// No pixels are shifted: the whole viewport is repainted at the new position, and the row widgets
// follow through a queued placement.
void TimelineView::scrollContentsBy(int, int) {
    viewport()->update();
    schedulePlacement();
}

// ---- painting -------------------------------------------------------------------------------

QString TimelineView::edgeKey(const Row &row, bool *interactive, QString *tooltip) const {
    // Names the state of an edge row, such as "older-needs-connection", "newer-failed" or
    // "older-loading". A missing connection goes before an error, and a load in progress hides
    // both. The tooltip is filled only for the two states that can be clicked.
    const bool newer = row.kind == RowKind::newerEdge;
    const bool loading = newer ? _state.loadingNewer : _state.loadingOlder;
    const bool failed = newer ? bool(_state.newerError) : bool(_state.olderError);
    const bool needs = newer ? _state.newerNeedsConnection : _state.olderNeedsConnection;
    const QString side = newer ? QStringLiteral("newer") : QStringLiteral("older");
    *interactive = false;
    if (needs && !loading) {
        *interactive = true;
        *tooltip = _formats.l10n().messagesNotSentRetry();
        return side + QStringLiteral("-needs-connection");
    }
    if (failed && !loading) {
        *interactive = true;
        *tooltip = edgeFailedText(newer);
        return side + QStringLiteral("-failed");
    }
    return side + QStringLiteral("-loading");
}

QString TimelineView::edgeFailedText(bool newer) const {
    // A load the full disk could not store says so, as every write on a full disk does.
    if (const std::exception_ptr &error = newer ? _state.newerError : _state.olderError) {
        if (const auto e = AppException::from(error); e && e->code() == QStringLiteral("disk_full"))
            return e->messageIn(_formats.l10n());
    }
    return newer ? _formats.l10n().messagesLoadNewerFailed() : _formats.l10n().messagesLoadOlderFailed();
}

// Draws one of the three states named by edgeKey(): a line with a retry button, the failure text,
// or a spinner.
void TimelineView::paintEdge(QPainter &p, const Row &row, int top) const {
    bool interactive = false;
    QString tooltip;
    const QString key = edgeKey(row, &interactive, &tooltip);
    const bool newer = row.kind == RowKind::newerEdge;
    const QRect box(0, top, viewport()->width(), row.height);
    const QColor variant = _theme->color(ColorRole::onSurfaceVariant);
    const QColor primary = _theme->color(ColorRole::primary);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    if (key.endsWith(QLatin1String("-needs-connection"))) {
        const QString text = newer ? _formats.l10n().localDataNewerMessagesNeedConnection()
                                   : _formats.l10n().localDataOlderMessagesNeedConnection();
        const int tw = QFontMetrics(f).horizontalAdvance(text);
        // Icon 16, gap 8, text, gap 8, button 24. edgeHitRect() repeats this sum to find the
        // button, so both must change together.
        const int total = 16 + 8 + tw + 8 + 24;
        int x = (box.width() - total) / 2;
        paintGlyph(p, QRectF(x, box.center().y() - 8, 16, 16), Glyph::cloudOff, variant);
        x += 24;
        p.setPen(variant);
        p.drawText(QRect(x, box.top(), tw + 2, box.height()), Qt::AlignVCenter, text);
        x += tw + 8;
        const QRect button(x, box.center().y() - 12, 24, 24);
        if (_hoverKey == (newer ? QStringLiteral("newer-retry") : QStringLiteral("older-retry"))) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(variant.red(), variant.green(), variant.blue(), 30));
            p.drawEllipse(button);
        }
        paintGlyph(p, QRectF(button).adjusted(3, 3, -3, -3), Glyph::refresh, primary);
        return;
    }
    if (key.endsWith(QLatin1String("-failed"))) {
        QFont bf = f;
        bf.setWeight(QFont::DemiBold);
        p.setFont(bf);
        p.setPen(primary);
        // The full disk's words take two lines where one is too narrow for them.
        p.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, tooltip);
        return;
    }
    // A 20 px spinner, stroke 2.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(box.center().x() - 9, box.center().y() - 9, 18, 18);
    p.setPen(QPen(primary, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise. The negative start turns the
    // spinner clockwise by 15 degrees a phase, and the arc covers 270 degrees.
    p.drawArc(ring, -_spinnerPhase * 16 * 15, 16 * 270);
    p.restore();
}

// Where an edge row reacts to a click, by key: the retry button alone, the failure text with some
// room around it, or the spinner's box. Any other key gives the whole row.
QRect TimelineView::edgeHitRect(const Row &row, int top, const QString &key) const {
    const QRect box(0, top, viewport()->width(), row.height);
    QFont f = font();
    f.setPixelSize(12);
    if (key.endsWith(QLatin1String("-retry"))) {
        const bool newer = row.kind == RowKind::newerEdge;
        const QString text = newer ? _formats.l10n().localDataNewerMessagesNeedConnection()
                                   : _formats.l10n().localDataOlderMessagesNeedConnection();
        const int tw = QFontMetrics(f).horizontalAdvance(text);
        const int total = 16 + 8 + tw + 8 + 24;
        // Must land where paintEdge() puts the button. With a width of 400 and a text of 200 the
        // total is 256, the line starts at 72 and the button at 72 + 24 + 200 + 8 = 304.
        const int x = (box.width() - total) / 2 + 24 + tw + 8;
        return QRect(x, box.center().y() - 12, 24, 24);
    }
    if (key.endsWith(QLatin1String("-failed"))) {
        QFont bf = f;
        bf.setWeight(QFont::DemiBold);
        const QString text = edgeFailedText(row.kind == RowKind::newerEdge);
        const int tw = QFontMetrics(bf).horizontalAdvance(text) + 16;
        return QRect((box.width() - tw) / 2, box.center().y() - 14, tw, 28);
    }
    if (key.endsWith(QLatin1String("-loading"))) return QRect(box.center().x() - 10, box.center().y() - 10, 20, 20);
    return box;
}

void TimelineView::paintEvent(QPaintEvent *event) {
    // Colours are taken now: a theme switched while the list is shown repaints it in the new one.
    followTheme();
    const ThemePtr theme = _theme;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    if (_rows.empty()) {
        QFont f = font();
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        const QString text = _emptyText.value_or(_formats.l10n().messagesEmpty());
        p.drawText(viewport()->rect().adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
        // An empty list has no slots, so any widget still placed is a leftover and a placement is
        // asked for to clear it.
        if (!placedAsPainted({}, true)) schedulePlacement();
        return;
    }
    rebuildTops();
    // Short content is pushed down by the padding: 200 of content in a viewport of 600 gives an
    // offset of -400, so the first row is painted at 400.
    const int offset = scrollValue() - paddingTop();
    const int first = rowIndexAt(std::max(0, offset));
    QSet<QString> painted;
    QHash<QString, QRect> slots;  // where the painted rows want their widgets
    for (int i = first; i < int(_rows.size()); ++i) {
        const int top = _tops[size_t(i)] - offset;
        if (top >= viewport()->height()) break;
        Row &row = _rows[size_t(i)];
        if (top + row.height <= 0) continue;
        // A hover or animation repaint may cover a single row; the others are skipped before their
        // tiles are touched.
        if (!event->rect().intersects(QRect(0, top, viewport()->width(), row.height))) continue;
        if (row.kind != RowKind::message) {
            paintEdge(p, row, top);
            continue;
        }
        const MessageTile *tile = tileOf(row);
        if (!tile->contents().empty()) {
            painted.insert(row.id);
            for (const RowWidgetSlot &slot : tile->widgetSlots()) {
                const QRect r = slot.rect.translated(0, top).toAlignedRect();
                if (r.intersects(viewport()->rect())) slots.insert(slot.key, r);
            }
        }
        TilePaintState s;
        // A row keeps its hover look while its menu is open, while the pointer is on its toolbar,
        // and while the toolbar is pinned by the picker, although the pointer has left the row.
        s.hovered = (_hoverRowId == row.id && !_toolbarPinned && !_menu) || _menuMessageId == row.id ||
                    (_toolbarId == row.id && (_overToolbar || _toolbarPinned));
        s.highlight =
            (_highlightId == row.id || (!_highlightId && _highlightFade.state() == QAbstractAnimation::Running))
                ? _highlightAlpha
                : 0;
        if (_highlightId && _highlightId != row.id) s.highlight = 0;
        if (_hoverRowId == row.id) s.hoverKey = _hoverKey;
        if (_pressedRow == i) s.pressedKey = _pressedKey;
        s.selection = selectionFor(i);
        tile->paint(p, QPointF(0, top), s);
        if (_currentId == row.id && focusRingVisible(this)) {
            // On the part the keyboard is on, else around the whole row.
            const HitArea *part = _partKey.isEmpty() ? nullptr : tile->part(_partKey);
            const QRectF rowRing =
                (tile->rowRect().isEmpty() ? QRectF(0, 0, viewport()->width(), row.height) : tile->rowRect())
                    .adjusted(4, 1, -4, -1);
            const QRectF ring = part ? part->rect.adjusted(-2, -2, 2, 2) : rowRing;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(theme->color(ColorRole::primary), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(ring.translated(0, top), part ? 6 : 8, part ? 6 : 8);
            p.restore();
        }
    }
    // A partial repaint (an animation frame) paints only its own rows: the others stay shown.
    const bool whole = event->rect() == viewport()->rect();
    if (whole) {
        // Rows painted in the last full frame but not in this one are told to hide their contents.
        // A row whose tile has been dropped has nothing left to tell.
        for (const QString &id : std::as_const(_paintedRows)) {
            if (painted.contains(id)) continue;
            const int i = rowIndexOf(id);
            if (i >= 0 && _rows[size_t(i)].tile) _rows[size_t(i)].tile->hideContents();
        }
        _paintedRows = std::move(painted);
    }
    // Rows that moved without a layout pass (measured only now): their widgets follow after this frame.
    if (!placedAsPainted(slots, whole)) schedulePlacement();
}

// ---- keys and accessibility -----------------------------------------------------------------

std::optional<QRect> TimelineView::keyRect(const QString &key) const {
    // Finds a named part and returns its visible piece in viewport coordinates, or nothing if it
    // is scrolled out. The search goes from child widgets by object name, through edge rows, to
    // the parts of the tiles on screen. Tiles not laid out are passed over, not built.
    if (_rows.empty()) {
        if (key == QLatin1String("message-list-empty")) return viewport()->rect();
        return std::nullopt;
    }
    if (QWidget *w = findChild<QWidget *>(key); w && w->isVisible()) {
        return QRect(viewport()->mapFromGlobal(w->mapToGlobal(QPoint(0, 0))), w->size());
    }
    const int offset = scrollValue() - paddingTop();
    const int vh = viewport()->height();
    const quint64 env = envKey();
    for (int i = rowIndexAt(std::max(0, offset)); i >= 0 && i < int(_rows.size()); ++i) {
        const int top = _tops[size_t(i)] - offset;
        if (top >= vh) break;
        const Row &row = _rows[size_t(i)];
        if (row.kind != RowKind::message) {
            bool interactive = false;
            QString tip;
            const QString k = edgeKey(row, &interactive, &tip);
            const QString side = row.kind == RowKind::newerEdge ? QStringLiteral("newer") : QStringLiteral("older");
            if (key == k ||
                (k.endsWith(QLatin1String("-needs-connection")) && key == side + QStringLiteral("-retry"))) {
                return edgeHitRect(row, top, key).intersected(viewport()->rect());
            }
            continue;
        }
        const MessageTile *tile = tileIfLaidOut(i, env);
        if (!tile) continue;
        if (const HitArea *h = tile->part(key)) {
            const QRect r = h->rect.translated(0, top).toAlignedRect().intersected(viewport()->rect());
            if (r.isEmpty()) return std::nullopt;
            return r;
        }
    }
    return std::nullopt;
}

std::optional<QRect> TimelineView::messageRect(const QString &id) const {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return std::nullopt;
    const MessageTile *tile = tileIfLaidOut(i, envKey());
    const HitArea *h = tile ? tile->part(QStringLiteral("message-") + id) : nullptr;
    if (!h) return std::nullopt;
    const int top = _tops[size_t(i)] - (scrollValue() - paddingTop());
    const QRect r = h->rect.translated(0, top).toAlignedRect().intersected(viewport()->rect());
    if (r.isEmpty()) return std::nullopt;
    return r;
}

// Looks through all laid-out tiles, on screen or not. What is left are keys such as those of the
// edge rows, which count as enabled when they can be found on screen.
bool TimelineView::keyEnabled(const QString &key) const {
    if (QWidget *w = findChild<QWidget *>(key)) return w->isEnabled();
    const quint64 env = envKey();
    for (int i = 0; i < int(_rows.size()); ++i) {
        if (const MessageTile *tile = tileIfLaidOut(i, env)) {
            if (const HitArea *h = tile->part(key)) return h->enabled;
        }
    }
    return keyRect(key).has_value();
}

QString TimelineView::keyTooltip(const QString &key) const {
    if (QWidget *w = findChild<QWidget *>(key)) return w->toolTip();
    for (const Row &row : _rows) {
        if (row.kind != RowKind::message) {
            bool interactive = false;
            QString tip;
            const QString k = edgeKey(row, &interactive, &tip);
            if (key == k || key.endsWith(QLatin1String("-retry"))) return tip;
        }
    }
    const quint64 env = envKey();
    for (int i = 0; i < int(_rows.size()); ++i) {
        if (const MessageTile *tile = tileIfLaidOut(i, env)) {
            if (const HitArea *h = tile->part(key)) return tile->tooltipOf(*h);
        }
    }
    return {};
}

QString TimelineView::rowLabel(const QString &id) const {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return {};
    const Message &m = _state.timeline.messages()[_rows[size_t(i)].index];
    QString label = tileSemanticsLabel(_formats, m, _context);
    // A row that could not be sent says so, with its reason, as its painted line does.
    if (_state.deliveryOf(m.id) == messages::MessageDelivery::failed) {
        const auto failure = _state.failed.constFind(m.id);
        label += QStringLiteral(", ") +
                 notSentText(_formats, failure != _state.failed.constEnd() ? *failure : std::optional<QString>());
    }
    return readerName(label);
}

// Actions a reader can take on a message that failed to send. The order is a contract with
// doNotSentAction(), which acts by position: retry, then discard, then copy. Copy comes last
// because it is left out when there is no text.
QStringList TimelineView::notSentActions(const QString &id) const {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return {};
    const Message &m = _state.timeline.messages()[_rows[size_t(i)].index];
    if (_state.deliveryOf(m.id) != messages::MessageDelivery::failed) return {};
    const AppLocalizations &t = _formats.l10n();
    QStringList names{t.messagesNotSentRetry(),
                      _state.unsent.contains(m.id) ? t.schedulePanelRowDelete() : t.messagesNotSentDiscard()};
    if (!messageCopyText(m, nullptr).isEmpty()) names << t.messagesActionCopyText();
    return names;
}

bool TimelineView::doNotSentAction(const QString &id, const QString &name) {
    // The list is made afresh, so a name that is no longer on offer, for instance because the
    // message has been sent meanwhile, does nothing and returns false.
    const QStringList names = notSentActions(id);
    const int at = int(names.indexOf(name));
    if (at < 0) return false;
    if (at == 0) {
        Q_EMIT retryRequested(id);
    } else if (at == 1) {
        Q_EMIT discardRequested(id);
    } else {
        const Message &m = _state.timeline.messages()[_rows[size_t(rowIndexOf(id))].index];
        QGuiApplication::clipboard()->setText(messageCopyText(m, nullptr));
        Q_EMIT copied(messageCopyText(m, nullptr));
    }
    return true;
}

QString TimelineView::rowText(const QString &id) const {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return {};
    const Message &m = _state.timeline.messages()[_rows[size_t(i)].index];
    if (m.deletedAt) return _formats.l10n().messagesDeleted();
    // A card that stands for the body (a meeting, a poll) reads as it says, never as its data.
    if (const MessageTile *tile = tileIfLaidOut(i)) {
        QStringList said;
        bool replaced = false;
        // All contents are asked, but what they say is used only if one of them replaces the body;
        // otherwise the message text is read.
        for (const MessageTile::PlacedContent &c : tile->contents()) {
            replaced |= c.content->replacesBody();
            if (const QString text = c.content->accessibleText(); !text.isEmpty()) said << text;
        }
        if (replaced) return accessibleText(said.join(QLatin1Char('\n')));
    }
    return accessibleText(messagePlainText(m.body));
}

// By value: revealing the row can settle the list, which replaces the rows an id may come from.
void TimelineView::setCurrentMessage(QString id) {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return;
    // A part key belongs to the row it was chosen in, so moving to another row starts at the whole
    // row again.
    if (_currentId != id) _partKey.clear();
    _currentId = id;
    _lastTile = id;
    revealRow(i);
    viewport()->update();
    tellReaderOf(id);
}

// A reader hears where the keyboard is: the current row, or the part of it the ring is on.
void TimelineView::tellReaderOf(const QString &id) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    if (!list) return;
    const QStringList ids = visibleRowIds();
    if (!ids.contains(id)) return;
    int at = -1;
    // The accessible children are the visible messages in order, without the edge rows. With
    // "older-edge", "m1" and "m2" visible, "m2" is child 1.
    for (const QString &visible : ids) {
        if (visible.endsWith(QLatin1String("-edge"))) continue;
        ++at;
        if (visible == id) break;
    }
    QAccessibleInterface *focused = at >= 0 ? list->child(at) : nullptr;
    const std::optional<QRect> part = _partKey.isEmpty() || _currentId != id ? std::nullopt : keyRect(_partKey);
    if (focused && part) {
        // The row's painted parts and chips are found by where they are: they hold no object.
        const QRect global(viewport()->mapToGlobal(part->topLeft()), part->size());
        QAccessibleInterface *row = focused;
        for (int k = 0; k < row->childCount(); ++k) {
            QAccessibleInterface *child = row->child(k);
            if (child && !child->object() && child->rect() == global) focused = child;
        }
    }
    if (!focused) return;
    QAccessibleEvent focus(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

// Scrolls as little as possible: a row starting above the screen goes to its top, one ending below
// goes to its bottom, and a row fully in view does not move. The sums are rebuilt on both sides of
// tileOf() because building the tile may change the row's height.
void TimelineView::revealRow(int i) {
    rebuildTops();
    tileOf(i);
    rebuildTops();
    updateScrollRange();
    const int top = _tops[size_t(i)] - paddingTop();
    const int bottom = top + _rows[size_t(i)].height;
    if (top < scrollValue()) {
        verticalScrollBar()->setValue(top);
    } else if (bottom > scrollValue() + viewport()->height()) {
        verticalScrollBar()->setValue(bottom - viewport()->height());
    }
}

void TimelineView::moveCurrent(int step) {
    int i = _currentId ? rowIndexOf(*_currentId) : -1;
    if (i < 0) {
        // From nowhere, the keyboard starts at the newest message.
        moveCurrentTo(true);
        return;
    }
    // Edge rows are stepped over. Going down from the newest message changes nothing.
    for (i += step; i >= 0 && i < int(_rows.size()); i += step) {
        if (_rows[size_t(i)].kind == RowKind::message) {
            setCurrentMessage(_rows[size_t(i)].id);
            return;
        }
    }
    // Past the oldest loaded message: show the older edge, which loads more.
    if (step < 0) verticalScrollBar()->setValue(0);
}

void TimelineView::movePart(int step) {
    if (!_currentId) return;
    // The parts a reader presses, in the order the row draws them, then its reaction chips; a part
    // that cannot be pressed now is passed over, unless the ring is on it already (its download
    // started).
    const int i = rowIndexOf(*_currentId);
    const MessageTile *tile = i >= 0 ? tileIfLaidOut(i) : nullptr;
    QStringList keys;
    for (const RowContentAccessiblePart &part : rowPartsOf(*_currentId)) {
        if (part.pressable && (part.enabled || part.key == _partKey)) keys << part.key;
    }
    if (tile) {
        for (const HitArea &h : tile->hits()) {
            if (h.kind == HitKind::reaction && (h.enabled || h.key == _partKey)) keys << h.key;
        }
    }
    // Position -1 stands for the whole row and 0 onwards for its parts. From the row a step of 1
    // reaches part 0, a step of -1 from there returns to the row, and the clamp stops at both ends
    // without wrapping.
    const int at = keys.indexOf(_partKey);
    const int next = std::clamp(at + step, -1, int(keys.size()) - 1);
    _partKey = next < 0 ? QString() : keys[next];
    // A part of a row taller than the list is brought into view.
    if (const HitArea *part = tile && !_partKey.isEmpty() ? tile->part(_partKey) : nullptr) {
        const QRect r = part->rect.translated(0, _tops[size_t(i)] - (scrollValue() - paddingTop())).toAlignedRect();
        if (r.top() < 0) {
            verticalScrollBar()->setValue(scrollValue() + r.top() - 8);
        } else if (r.bottom() > viewport()->height()) {
            // Brings the lower end into view with 8 pixels to spare, but never pushes the part's
            // top off the screen. In a viewport of 600, a part from 500 to 700 scrolls by 108,
            // while one from 50 to 900 scrolls by 50 only.
            verticalScrollBar()->setValue(scrollValue() + std::min(r.top(), r.bottom() - viewport()->height() + 8));
        }
    }
    viewport()->update();
    if (_currentId) tellReaderOf(*_currentId);
}

void TimelineView::moveCurrentTo(bool last) {
    const int n = int(_rows.size());
    for (int k = 0; k < n; ++k) {
        const int i = last ? n - 1 - k : k;
        if (_rows[size_t(i)].kind == RowKind::message) {
            setCurrentMessage(_rows[size_t(i)].id);
            return;
        }
    }
}

void TimelineView::wheelEvent(QWheelEvent *event) {
    _landingId.reset();
    // Sideways wheel turns, or Shift with the wheel, scroll the code block under the pointer.
    const QPoint angle = event->angleDelta();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int sideways = angle.x() != 0 ? angle.x() : (shift ? angle.y() : 0);
    if (sideways != 0) {
        const QPoint pos = event->position().toPoint();
        const Hit hit = hitAt(pos);
        if (hit.row >= 0 && _rows[size_t(hit.row)].kind == RowKind::message) {
            MessageTile *tile = tileOf(hit.row);
            if (tile && tile->body()) {
                const QPointF inBody = hit.local - tile->bodyOrigin();
                // One wheel notch is 120 units and moves the code by 48 pixels, against the sign
                // of the turn.
                if (tile->body()->scrollCodeAt(inBody, -sideways / 120.0 * 48)) {
                    viewport()->update();
                    event->accept();
                    return;
                }
            }
        }
        // A turn meant to go sideways is used up here even when no code block took it. A diagonal
        // turn without Shift still scrolls the list.
        if (shift || angle.y() == 0) {
            event->accept();  // never scrolls the list up and down
            return;
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

void TimelineView::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    // Any of these can put the view under another theme; followTheme() does nothing if it did not.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ParentChange) {
        followTheme();
        viewport()->update();
    }
    // The pill is placed by hand: a text another language gave it is measured and centred again.
    if (event->type() == QEvent::LanguageChange && _jump && _jump->isVisible()) placeJumpControl();
}

void TimelineView::followTheme() {
    // Only a change of the surrounding theme is followed, so a theme a caller set stays until then.
    const ThemePtr around = AppTheme::of(this);
    if (!around || around == _surrounding) return;
    _surrounding = around;
    if (around != _theme) setTheme(around);
}

void TimelineView::focusInEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusInEvent(event);
    // The current message may have left the list while focus was elsewhere. Without this the
    // keyboard would be on a row that does not exist.
    if (_currentId && !_rowById.contains(*_currentId)) {
        _currentId.reset();
        _partKey.clear();
    }
    viewport()->update();
}

void TimelineView::focusOutEvent(QFocusEvent *event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

QList<ReactionGroup> TimelineView::reactionGroupsOf(const QString &id) const {
    return groupReactions(drawnReactions(_state.reactions.forMessage(id)), _context.viewerId);
}

// What the menus and the toolbar may offer for a message. Nothing is returned for a row that
// cannot have a menu. For a deleted message the row contents are not asked, so they cannot add
// actions to it.
std::optional<MessagePermissions> TimelineView::permissionsOf(const QString &id) const {
    const int i = rowIndexOf(id);
    if (i < 0 || _rows[size_t(i)].kind != RowKind::message) return std::nullopt;
    const TileInput in = inputFor(_rows[size_t(i)].index);
    if (!hasMenuTarget(in.facts)) return std::nullopt;
    MessagePermissions p = messagePermissions(in.facts, _context);
    if (in.facts.message.deletedAt) return p;
    for (const std::shared_ptr<RowContentSource> &source : _contents) {
        if (source) source->addPermissions(in.facts.message, p);
    }
    // Only a poll the backend holds can be closed.
    if (in.facts.delivery != messages::MessageDelivery::sent) p.canClosePoll = false;
    p.closePollBlocked = _context.offline;
    return p;
}

// ---- pointer --------------------------------------------------------------------------------

TimelineView::Hit TimelineView::hitAt(QPoint pos) {
    // Describes what lies under a viewport point, in falling priority: an edge button, a tile's
    // hit area, then the body's action and text position. It may build the row's tile, so it is
    // not const. The area pointer leads into that tile and must not be kept past a change of the
    // rows.
    Hit hit;
    if (_rows.empty()) return hit;
    const int offset = scrollValue() - paddingTop();
    const int y = pos.y() + offset;
    // Points in the padding above short content, or below the last row, hit no row at all.
    // rowIndexAt() would clamp them to the nearest one.
    if (y < 0 || y >= contentHeight()) return hit;
    const int i = rowIndexAt(y);
    hit.row = i;
    hit.local = QPointF(pos.x(), y - _tops[size_t(i)]);
    Row &row = _rows[size_t(i)];
    if (row.kind != RowKind::message) {
        bool interactive = false;
        QString tip;
        const QString k = edgeKey(row, &interactive, &tip);
        if (interactive) {
            const QString side = row.kind == RowKind::newerEdge ? QStringLiteral("newer") : QStringLiteral("older");
            const QString key = k.endsWith(QLatin1String("-needs-connection")) ? side + QStringLiteral("-retry") : k;
            if (edgeHitRect(row, _tops[size_t(i)] - offset, key).contains(pos)) hit.edgeKey = key;
        }
        return hit;
    }
    MessageTile *tile = tileOf(row);
    hit.area = tile->hitAt(hit.local);
    // The body is asked only where no hit area lies, so pressing a button over the text does not
    // begin a selection.
    if (!hit.area && tile->body()) {
        const QPointF inBody = hit.local - tile->bodyOrigin();
        const QSizeF size = tile->body()->size();
        if (inBody.x() >= 0 && inBody.y() >= 0 && inBody.x() <= size.width() && inBody.y() <= size.height()) {
            hit.body = tile->body()->actionAt(inBody);
            if (const auto tp = tile->body()->textPositionAt(inBody)) hit.text = TextPoint{i, tp->first, tp->second};
        }
    }
    return hit;
}

std::optional<TimelineView::TextPoint> TimelineView::textPointAt(QPoint pos, bool clamp) {
    if (_rows.empty()) return std::nullopt;
    const int offset = scrollValue() - paddingTop();
    // With y clamped into the content, a drag that leaves the viewport still lands on a first or
    // last row.
    const int y = std::clamp(pos.y() + offset, 0, std::max(0, contentHeight() - 1));
    int i = rowIndexAt(y);
    // Rows without text: the nearest row with a body, looking up then down.
    auto bodyRow = [&](int k) -> MessageTile * {
        if (k < 0 || k >= int(_rows.size()) || _rows[size_t(k)].kind != RowKind::message) return nullptr;
        MessageTile *t = tileOf(k);
        return t->body() ? t : nullptr;
    };
    MessageTile *tile = bodyRow(i);
    if (!tile) {
        if (!clamp) return std::nullopt;
        // Only when dragging: a row without text passes to the two rows above it, and the end of
        // the first body found is taken.
        for (int k = i; k >= 0 && k > i - 3; --k) {
            if ((tile = bodyRow(k))) {
                return TextPoint{k, int(tile->body()->sections().size()) - 1, INT_MAX};
            }
        }
        return std::nullopt;
    }
    QPointF local(pos.x(), y - _tops[size_t(i)]);
    local -= tile->bodyOrigin();
    const QSizeF size = tile->body()->size();
    // Above the text means its start and below means its end. INT_MAX stands for "to the end";
    // selectionFor() cuts it down to the real length.
    if (local.y() < 0) return TextPoint{i, 0, 0};
    if (local.y() > size.height()) return TextPoint{i, int(tile->body()->sections().size()) - 1, INT_MAX};
    local.setX(std::clamp(local.x(), 0.0, size.width()));
    const auto tp = tile->body()->textPositionAt(local);
    if (!tp) return std::nullopt;
    return TextPoint{i, tp->first, tp->second};
}

// Turns the two selection ends into character ranges for one row. The ends are put in order first,
// so dragging upwards works like dragging down. A first row runs from its start point to the end,
// a last row from the beginning to its end point, and rows between are covered whole. A row
// without a current tile gives nothing.
QList<MessageBodyLayout::TextRange> TimelineView::selectionFor(int row) const {
    QList<MessageBodyLayout::TextRange> ranges;
    if (!_selAnchor || !_selFocus || *_selAnchor == *_selFocus) return ranges;
    const TextPoint a = std::min(*_selAnchor, *_selFocus);
    const TextPoint b = std::max(*_selAnchor, *_selFocus);
    if (row < a.row || row > b.row) return ranges;
    const MessageTile *tile = tileIfLaidOut(row);
    if (!tile || !tile->body()) return ranges;
    const auto &sections = tile->body()->sections();
    for (int s = 0; s < int(sections.size()); ++s) {
        // Sections marked as code are left out of the ranges, and so out of copied text too.
        if (sections[size_t(s)].code) continue;
        // A text document counts its closing paragraph mark as a character, so "hello" has a count
        // of 6 and a length of 5. A point at INT_MAX becomes 5 here.
        const int length = sections[size_t(s)].doc->characterCount() - 1;
        int from = 0;
        int to = length;
        if (row == a.row) {
            if (s < a.section) continue;
            if (s == a.section) from = std::min(a.pos, length);
        }
        if (row == b.row) {
            if (s > b.section) continue;
            if (s == b.section) to = std::min(b.pos, length);
        }
        if (to > from) ranges << MessageBodyLayout::TextRange{s, from, to};
    }
    return ranges;
}

QString TimelineView::selectedTextOf(int row) {
    if (!_selAnchor || !_selFocus) return {};
    const TextPoint a = std::min(*_selAnchor, *_selFocus);
    const TextPoint b = std::max(*_selAnchor, *_selFocus);
    if (row < a.row || row > b.row || _rows[size_t(row)].kind != RowKind::message) return {};
    // Builds the tile if needed, because selectionFor() returns nothing for a row that is not laid
    // out.
    MessageTile *tile = tileOf(row);
    if (!tile->body()) return {};
    QStringList parts;
    for (const MessageBodyLayout::TextRange &r : selectionFor(row)) {
        QString text = tile->body()->copyText(r.section, r.from, r.to);
        // This is the placeholder character a document holds where an inline object sits; it means
        // nothing in copied text.
        text.remove(QChar(0xFFFC));
        if (!text.isEmpty()) parts << text;
    }
    return parts.join(QLatin1Char('\n'));
}

QString TimelineView::selectionText() const {
    if (!_selAnchor || !_selFocus || *_selAnchor == *_selFocus) return {};
    // A selection can reach rows off screen whose tiles were never built, and reading their text
    // builds them. The cast allows that from a const method.
    auto *self = const_cast<TimelineView *>(this);
    const int a = std::min(_selAnchor->row, _selFocus->row);
    const int b = std::max(_selAnchor->row, _selFocus->row);
    QList<SelectedMessageText> entries;
    for (int i = a; i <= b; ++i) {
        const QString text = self->selectedTextOf(i);
        if (text.isEmpty()) continue;
        const Message &m = _state.timeline.messages()[_rows[size_t(i)].index];
        const bool mine = m.senderId && *m.senderId == _context.viewerId;
        QString author = mine ? _context.myName().value_or(_formats.l10n().settingsGroupYou())
                              : senderName(_formats.l10n(), m, _context);
        // The shown name is wrapped in direction isolates; the clipboard gets the name alone.
        author.remove(QChar(0x2068)).remove(QChar(0x2069));
        entries << SelectedMessageText{m, author, text};
    }
    return formatSelectionForCopy(entries, _formats);
}

// Two different ends over rows without text do not count as a selection. Each call lays out and
// reads every selected row, so its cost grows with the selection.
bool TimelineView::hasSelection() const { return !selectionText().isEmpty(); }

void TimelineView::selectAll() {
    int first = -1;
    int last = -1;
    for (int i = 0; i < int(_rows.size()); ++i) {
        if (_rows[size_t(i)].kind != RowKind::message) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return;
    // The end point is beyond any real section or position; selectionFor() takes it as the end of
    // the last row.
    _selAnchor = TextPoint{first, 0, 0};
    _selFocus = TextPoint{last, INT_MAX, INT_MAX};
    viewport()->update();
}

void TimelineView::clearSelection() {
    _selAnchor.reset();
    _selFocus.reset();
    viewport()->update();
}

void TimelineView::selectInRow(const QString &id, int from, int to) {
    const int i = rowIndexOf(id);
    if (i < 0) return;
    // Positions count within the row's first section. The two may come in either order, since
    // readers of the selection sort them.
    _selAnchor = TextPoint{i, 0, from};
    _selFocus = TextPoint{i, 0, to};
    viewport()->update();
}

// Moves only the far end and keeps the anchor, so without a selection begun earlier it does
// nothing.
void TimelineView::extendSelectionTo(const QString &id, int position) {
    const int i = rowIndexOf(id);
    if (i < 0 || !_selAnchor) return;
    _selFocus = TextPoint{i, 0, position};
    viewport()->update();
}

void TimelineView::copySelection() {
    const QString text = selectionText();
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
    Q_EMIT copied(text);
}

void TimelineView::activate(const Hit &hit) {
    if (!hit.edgeKey.isEmpty()) {
        if (hit.edgeKey.startsWith(QLatin1String("older")))
            Q_EMIT olderRetryRequested();
        else
            Q_EMIT newerRetryRequested();
        return;
    }
    if (hit.row < 0) return;
    // A handler may change what this list shows (a new state, theme or set of contents) before
    // it returns: what it acts on is held here, by value or by an owning pointer, never read
    // from the row, its tile or the contents it had when it started.
    const Row &row = _rows[size_t(hit.row)];
    const QString id = row.id;
    // An owning copy, so the tile outlives a handler that replaces the rows while its content is
    // still running. It stays empty if the tile is out of date.
    const std::shared_ptr<MessageTile> tile = tileIfLaidOut(hit.row) ? row.tile : nullptr;
    const RowContentSources sources = _contents;
    const std::optional<Message> message =
        row.kind == RowKind::message ? std::optional<Message>(_state.timeline.messages()[row.index]) : std::nullopt;
    if (hit.area) {
        // Copied for the same reason: the pointer leads into the tile. A disabled area takes the
        // press and does nothing.
        const HitArea area = *hit.area;
        if (!area.enabled) return;
        switch (area.kind) {
            case HitKind::retry:
                Q_EMIT retryRequested(id);
                break;
            case HitKind::discard:
                Q_EMIT discardRequested(id);
                break;
            case HitKind::copy: {
                if (!message) break;
                const QString text = messageCopyText(*message, nullptr);
                QGuiApplication::clipboard()->setText(text);
                Q_EMIT copied(text);
                break;
            }
            case HitKind::reaction:
                Q_EMIT actionRequested(id, MessageAction{MessageActionKind::react, area.argument});
                break;
            case HitKind::reactionAdd:
                Q_EMIT actionRequested(id, MessageAction{MessageActionKind::moreReactions, {}});
                break;
            case HitKind::quote:
            case HitKind::pinLine:
                Q_EMIT jumpRequested(area.argument);
                break;
            case HitKind::broadcastOpen:
                Q_EMIT actionRequested(id, MessageAction{MessageActionKind::thread, {}});
                break;
            case HitKind::content:
                if (tile) {
                    const int top = _tops[size_t(hit.row)] - (scrollValue() - paddingTop());
                    const QRect part = area.rect.translated(0, top).toAlignedRect();
                    // The part's rectangle is passed in global coordinates, so the content can
                    // open something next to what was pressed.
                    tile->activateContent(area, this, QRect(viewport()->mapToGlobal(part.topLeft()), part.size()));
                }
                break;
            case HitKind::photo:
                if (message) _media->openPhotos(message->photos, area.argument.toInt(), this);
                break;
            case HitKind::workForwarded:
                if (_workRefs && message) {
                    _workRefs->openComment(forwardedWorkRef(*message), message->forwardedFromId.value_or(QString()),
                                           this);
                }
                break;
            default:
                break;
        }
        return;
    }
    // Reached only when no hit area was pressed, so a link in the body never runs together with a
    // button.
    if (hit.body) Q_EMIT bodyActionActivated(id, *hit.body);
}

void TimelineView::updateHover(QPoint pos) {
    const Hit hit = hitAt(pos);
    std::optional<QString> rowId;
    QString key;
    if (hit.row >= 0 && _rows[size_t(hit.row)].kind == RowKind::message) rowId = _rows[size_t(hit.row)].id;
    if (hit.area) key = hit.area->key;
    if (!hit.edgeKey.isEmpty()) key = hit.edgeKey;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    if ((hit.area && hit.area->enabled && hit.area->kind != HitKind::reaction) ||
        (hit.area && hit.area->kind == HitKind::reaction && hit.area->enabled) || !hit.edgeKey.isEmpty() ||
        (hit.body && hit.body->kind != BodyActionKind::spoiler)) {
        // The hand marks what a click acts on: enabled areas, edge buttons and body actions.
        // Spoilers are left out and keep the arrow or the text cursor.
        cursor = Qt::PointingHandCursor;
    } else if (hit.text) {
        cursor = Qt::IBeamCursor;
    }
    viewport()->setCursor(cursor);
    // Pointer moves within the same row and part repaint nothing.
    if (rowId != _hoverRowId || key != _hoverKey) {
        _hoverRowId = rowId;
        _hoverKey = key;
        viewport()->update();
    }
    // The toolbar follows the pointer to rows that have a menu.
    const MessageTile *tile = hit.row >= 0 ? tileIfLaidOut(hit.row) : nullptr;
    if (rowId && tile && tile->hasMenu()) {
        if (_toolbarId != rowId) showToolbarFor(*rowId);
        _toolbarHide.stop();
    } else if (_toolbarId) {
        // Off a row with a menu the toolbar is not taken away at once; the timer leaves time to
        // cross a gap and reach it.
        maybeHideToolbar();
    }
}

bool TimelineView::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Tooltips belong to painted parts, not widgets, so they are looked up by position. The
        // checks run from weakest to strongest, and for a masked link the address it leads to is
        // shown.
        const Hit hit = hitAt(help->pos());
        QString tip;
        if (hit.area && hit.row >= 0) {
            if (const MessageTile *tile = tileIfLaidOut(hit.row)) tip = tile->tooltipOf(*hit.area);
        }
        if (!hit.edgeKey.isEmpty()) tip = keyTooltip(hit.edgeKey);
        if (hit.body && hit.body->kind == BodyActionKind::maskedLink) tip = hit.body->target;
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    if (event->type() == QEvent::Leave) {
        _hoverRowId.reset();
        _hoverKey.clear();
        viewport()->update();
        maybeHideToolbar();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TimelineView::mousePressEvent(QMouseEvent *event) {
    if (_menu) _menu->close();
    _partKey.clear();
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const Hit hit = hitAt(pos);
    if (hit.row >= 0 && _rows[size_t(hit.row)].kind == RowKind::message) _lastTile = _rows[size_t(hit.row)].id;
    _pressPos = pos;
    // The right button acts on release, where the menu opens. The press only notes the row as the
    // last one touched.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    _pressedRow = hit.row;
    _pressedKey = hit.area ? hit.area->key : hit.edgeKey;
    // Holding a chip lists who reacted, inert chips included.
    if (_pressedKey.isEmpty() && hit.row >= 0) {
        // hitAt() may give no area for a chip that cannot be pressed, so the tile's areas are
        // searched directly for its rectangle.
        if (const MessageTile *tile = tileIfLaidOut(hit.row)) {
            for (const HitArea &h : tile->hits()) {
                if (h.kind == HitKind::reaction && h.rect.contains(hit.local)) _pressedKey = h.key;
            }
        }
    }
    // The button that adds a reaction shares the prefix but has no reactors to list, so it starts
    // no long press.
    if (_pressedKey.startsWith(QLatin1String("reaction-")) && !_pressedKey.startsWith(QLatin1String("reaction-add-"))) {
        _longPress.start();
    }
    // A selection begins only where nothing pressable lies. With Shift the old anchor stays and
    // the far end moves to the pointer, taking the nearest text if there is none under it.
    if (_pressedKey.isEmpty()) {
        if (event->modifiers() & Qt::ShiftModifier && _selAnchor) {
            if (const auto tp = textPointAt(pos, true)) _selFocus = tp;
        } else {
            _selAnchor = textPointAt(pos, false);
            _selFocus = _selAnchor;
        }
        _selecting = _selAnchor.has_value();
    }
    viewport()->update();
}

void TimelineView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    if (_selecting && (event->buttons() & Qt::LeftButton)) {
        if (const auto tp = textPointAt(pos, true)) {
            _selFocus = tp;
            viewport()->update();
        }
        // Outside the viewport, each move of the mouse scrolls by 20 pixels. Nothing scrolls while
        // the pointer is held still.
        if (pos.y() < 0) verticalScrollBar()->setValue(scrollValue() - 20);
        if (pos.y() > viewport()->height()) verticalScrollBar()->setValue(scrollValue() + 20);
        return;
    }
    updateHover(pos);
}

void TimelineView::mouseReleaseEvent(QMouseEvent *event) {
    _longPress.stop();
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        const Hit hit = hitAt(pos);
        if (hit.row < 0 || _rows[size_t(hit.row)].kind != RowKind::message) return;
        // A click on selected text keeps the selection; anywhere else clears it.
        bool overSelection = false;
        if (hit.text) {
            for (const auto &r : selectionFor(hit.row)) {
                if (r.section == hit.text->section && hit.text->pos >= r.from && hit.text->pos <= r.to)
                    overSelection = true;
            }
        }
        if (!overSelection) clearSelection();
        const QString id = _rows[size_t(hit.row)].id;
        openMenuAt(id, viewport()->mapToGlobal(pos), true);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Small movements during a click are within the platform's drag distance and still count as a
    // click.
    const bool dragged = (pos - _pressPos).manhattanLength() > QApplication::startDragDistance();
    if (_selecting) {
        _selecting = false;
        // A plain click in the text drops the selection and, on a link or another action in the
        // body, activates it. After a drag the selection stays and no link opens.
        if (!dragged) {
            clearSelection();
            const Hit hit = hitAt(pos);
            if (hit.body) activate(hit);
        }
    } else if (!_pressedKey.isEmpty()) {
        const Hit hit = hitAt(pos);
        const QString key = hit.area ? hit.area->key : hit.edgeKey;
        // Press and release must be on the same part, so sliding off a button cancels it.
        if (key == _pressedKey) activate(hit);
    }
    _pressedKey.clear();
    _pressedRow = -1;
    viewport()->update();
}

void TimelineView::mouseDoubleClickEvent(QMouseEvent *event) {
    // A double click selects the word under the pointer.
    const auto tp = textPointAt(event->position().toPoint(), false);
    if (!tp) return;
    MessageTile *tile = tileOf(tp->row);
    const auto &section = tile->body()->sections()[size_t(tp->section)];
    if (!section.doc) return;
    QTextCursor c(section.doc.get());
    c.setPosition(tp->pos);
    c.select(QTextCursor::WordUnderCursor);
    _selAnchor = TextPoint{tp->row, tp->section, c.selectionStart()};
    _selFocus = TextPoint{tp->row, tp->section, c.selectionEnd()};
    // Keeps the release that ends the double click from being taken for a plain click, which would
    // clear the word just selected.
    _selecting = false;
    viewport()->update();
}

void TimelineView::leaveEvent(QEvent *event) {
    QAbstractScrollArea::leaveEvent(event);
    maybeHideToolbar();
}

// Chooses the message a menu key acts on: the current row if the list has focus and nothing is
// selected, then the one row holding the selection, then the row last touched, provided it is part
// of any selection. With several rows selected and none of them last touched, there is no answer.
std::optional<QString> TimelineView::keyboardTile() {
    if (_currentId && _rowById.contains(*_currentId) && hasFocus() && !hasSelection()) return _currentId;
    QSet<QString> selected;
    if (_selAnchor && _selFocus) {
        const int a = std::min(_selAnchor->row, _selFocus->row);
        const int b = std::max(_selAnchor->row, _selFocus->row);
        for (int i = a; i <= b; ++i) {
            if (!selectedTextOf(i).isEmpty()) selected.insert(_rows[size_t(i)].id);
        }
    }
    if (selected.size() == 1) return *selected.begin();
    if (_lastTile && _rowById.contains(*_lastTile) && (selected.isEmpty() || selected.contains(*_lastTile))) {
        return _lastTile;
    }
    return std::nullopt;
}

bool TimelineView::focusNextPrevChild(bool next) {
    // Tab goes into the controls of the current message's card (its buttons, fields, options).
    if (next && hasFocus() && focusRowWidgets(false)) return true;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TimelineView::keyPressEvent(QKeyEvent *event) {
    _landingId.reset();
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    // Keypad arrows carry an extra modifier; without it they behave like the ordinary ones.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool contextKey = !event->isAutoRepeat() && (event->key() == Qt::Key_Menu ||
                                                       (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier));
    if (contextKey) {
        if (const std::optional<QString> id = keyboardTile()) {
            openMenuFor(*id);
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    const bool onRow = _currentId && hasFocus() && !mods;
    if (onRow && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        // Right goes forward in a left-to-right layout and back in a right-to-left one.
        const bool forward = (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
        movePart(forward ? 1 : -1);
        event->accept();
        return;
    }
    const bool pressKey =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (onRow && pressKey && !_partKey.isEmpty()) {
        // The same press a click and a reader give; a held key presses once.
        if (!event->isAutoRepeat()) pressPart(*_currentId, _partKey);
        event->accept();
        return;
    }
    // Escape undoes one level at a time: the ring on a part, then the selection, then the host's
    // own handler. With none of these the key is passed on.
    if (event->key() == Qt::Key_Escape && !_partKey.isEmpty()) {
        _partKey.clear();
        viewport()->update();
        if (_currentId) tellReaderOf(*_currentId);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (hasSelection()) {
            clearSelection();
            event->accept();
        } else if (_onEscape) {
            _onEscape();
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    switch (event->key()) {
        case Qt::Key_PageUp:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
            return;
        case Qt::Key_PageDown:
            verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return;
        case Qt::Key_Up:
            // Shift is let through, so Shift with Up or Down moves the current message just as the
            // plain key does. Other modifiers are left to the code below.
            if (!(mods & ~Qt::ShiftModifier)) {
                moveCurrent(-1);
                return;
            }
            break;
        case Qt::Key_Down:
            if (!(mods & ~Qt::ShiftModifier)) {
                moveCurrent(1);
                return;
            }
            break;
        case Qt::Key_Home:
            if (mods & Qt::ControlModifier) {
                verticalScrollBar()->setValue(0);
                return;
            }
            if (!mods) {
                moveCurrentTo(false);
                return;
            }
            break;
        case Qt::Key_End:
            if (mods & Qt::ControlModifier) {
                jumpToLatest();
                return;
            }
            if (!mods) {
                moveCurrentTo(true);
                return;
            }
            break;
        default:
            break;
    }
    // Printable characters go to the composer. Control+Alt together is the Alt-Graph layer.
    const bool altGr = (mods & Qt::ControlModifier) && (mods & Qt::AltModifier);
    const bool chord = mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    const QString text = event->text();
    if ((altGr || !chord) && isPrintable(text) && _onType) {
        _onType(text);
        event->accept();
        return;
    }
    // Unused keys go on to the parent widget, where shortcuts of the host may handle them.
    event->ignore();
}

void TimelineView::contextMenuEvent(QContextMenuEvent *event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();  // the release opens it
        return;
    }
    if (const std::optional<QString> id = keyboardTile()) openMenuFor(*id);
    event->accept();
}

// ---- menus ----------------------------------------------------------------------------------

void TimelineView::buildMenu(QMenu *menu, const QList<MenuRow> &rows, const QString &id) {
    // The view may be gone by the time an item is chosen, so the handlers test this pointer. The
    // message id is copied into each of them for the same reason.
    QPointer<TimelineView> self(this);
    const QColor errorColor = _theme->color(ColorRole::error);
    for (const MenuRow &r : rows) {
        if (r.divider) {
            menu->addSeparator();
            continue;
        }
        if (r.reactions) {
            auto *action = new QWidgetAction(menu);
            auto *row = new QWidget(menu);
            row->setObjectName(r.key);
            row->setAccessibleName(_formats.l10n().messagesActionReact());
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(8, 2, 8, 2);
            layout->setSpacing(2);
            // Object names must differ between the two kinds of reaction row, since they are the
            // keys by which the buttons are found.
            const QString prefix =
                r.key == QLatin1String("quick") ? QStringLiteral("quick-") : QStringLiteral("menu-react-");
            for (const QString &emoji : quickReactionEmoji()) {
                auto *b = new QToolButton(row);
                b->setObjectName(prefix + emoji);
                b->setText(emoji);
                b->setToolTip(_formats.l10n().messagesActionReactWith(emoji));
                b->setAutoRaise(true);
                sizeQuickReaction(b);
                connect(b, &QToolButton::clicked, menu, [self, menu, id, emoji] {
                    // A button inside a widget action does not close its menu by itself.
                    menu->close();
                    if (self) Q_EMIT self->actionRequested(id, MessageAction{MessageActionKind::react, emoji});
                });
                layout->addWidget(b);
            }
            if (r.key == QLatin1String("quick")) {
                auto *more = new QToolButton(row);
                more->setObjectName(QStringLiteral("quick-more"));
                more->setIcon(glyphIcon(Glyph::addReaction, _theme->color(ColorRole::onSurfaceVariant), 20));
                more->setToolTip(_formats.l10n().messagesActionMoreReactions());
                more->setAutoRaise(true);
                connect(more, &QToolButton::clicked, menu, [self, menu, id] {
                    menu->close();
                    if (self) Q_EMIT self->actionRequested(id, MessageAction{MessageActionKind::moreReactions, {}});
                });
                layout->addWidget(more);
            }
            // Down in the menu lands on the first emoji, Left and Right go along the row.
            arrowsBetweenButtons(row);
            action->setDefaultWidget(row);
            menu->addAction(action);
            continue;
        }
        QAction *action = nullptr;
        if (!r.hint.isEmpty()) {
            // A blocked item: disabled, with the reason on a second line.
            auto *wa = new QWidgetAction(menu);
            auto *box = new QWidget(menu);
            box->setObjectName(r.key);
            auto *v = new QVBoxLayout(box);
            v->setContentsMargins(28, 4, 16, 4);
            v->setSpacing(0);
            auto *title = new QLabel(r.text, box);
            auto *hint = new QLabel(r.hint, box);
            QFont hf = hint->font();
            hf.setPixelSize(11);
            hint->setFont(hf);
            v->addWidget(title);
            v->addWidget(hint);
            box->setEnabled(false);
            wa->setDefaultWidget(box);
            // Both the widget and its action are disabled, so neither a click nor the keyboard can
            // choose the item. The action keeps the plain text although the widget does the
            // drawing.
            wa->setEnabled(false);
            wa->setObjectName(r.key);
            wa->setText(r.text);
            menu->addAction(wa);
            continue;
        }
        action = menu->addAction(r.text);
        action->setObjectName(r.key);
        if (r.key == QLatin1String("menu-copy")) action->setShortcut(QKeySequence::Copy);
        if (r.key == QLatin1String("menu-select-all")) action->setShortcut(QKeySequence::SelectAll);
        if (r.danger) {
            QPixmap pm(16, 16);
            pm.fill(Qt::transparent);
            action->setIcon(glyphIcon(Glyph::error, errorColor, 16));
        }
        const MessageAction a = r.action;
        connect(action, &QAction::triggered, this, [self, id, a] {
            if (!self) return;
            // Copying the selection and selecting all concern only this list and are done here;
            // everything else goes to the host as a request.
            if (a.kind == MessageActionKind::copySelection) {
                self->copySelection();
            } else if (a.kind == MessageActionKind::selectAll) {
                self->selectAll();
            } else {
                Q_EMIT self->actionRequested(id, a);
            }
        });
    }
}

void TimelineView::openMenuFor(const QString &id, std::optional<QPoint> globalPos) {
    QPoint pos;
    if (globalPos) {
        pos = *globalPos;
    } else {
        const int i = rowIndexOf(id);
        const MessageTile *tile = tileIfLaidOut(i);
        // Without a given position the menu hangs on the bubble, so a row that is not laid out
        // opens none. An unknown id has index -1 and ends here too.
        if (!tile) return;
        // The bubble's bottom-start corner.
        const QRectF b = tile->bubbleRect();
        const int top = _tops[size_t(i)] - (scrollValue() - paddingTop());
        const QPointF corner = layoutDirection() == Qt::RightToLeft ? b.bottomRight() : b.bottomLeft();
        pos = viewport()->mapToGlobal(QPoint(int(corner.x()), int(corner.y()) + top));
    }
    openMenuAt(id, pos, true);
}

void TimelineView::openMenuAt(const QString &id, QPoint globalPos, bool withTarget) {
    // Closed before the new menu is noted, because the old one's hide handler resets
    // _menuMessageId and would wipe the new value.
    if (_menu) _menu->close();
    const std::optional<MessagePermissions> target = withTarget ? permissionsOf(id) : std::nullopt;
    const QString text = selectionText();
    // A menu needs something to act on. Selected text is enough, even when the message itself
    // offers nothing.
    if (!target && text.isEmpty()) return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("message-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    buildMenu(menu, contextMenuRows(_formats.l10n(), target, text), id);
    _menu = menu;
    // Keeps the row painted as hovered while its menu is open. With selected text only, no row is
    // marked.
    _menuMessageId = target ? std::optional<QString>(id) : std::nullopt;
    QPointer<TimelineView> self(this);
    // Embedded web views would draw over the menu: they step aside while it is open.
    WebViewOverlays::instance().routeOpened(this);
    // Pairs with the call above: each opening must be answered by one closing, or the web views
    // would stay hidden. A hide covers every way a menu ends, chosen or dismissed.
    connect(menu, &QMenu::aboutToHide, this, [self] {
        if (!self) return;
        WebViewOverlays::instance().routeClosed(self.data());
        self->_menuMessageId.reset();
        self->viewport()->update();
    });
    hideToolbarNow();
    menu->popup(globalPos);
    // Keyboard opening lands on the first item.
    for (QAction *a : menu->actions()) {
        // Reaction rows and blocked items are widget actions and are passed over, so the first
        // plain item is the one highlighted.
        if (a->isEnabled() && !a->isSeparator() && !qobject_cast<QWidgetAction *>(a)) {
            menu->setActiveAction(a);
            break;
        }
    }
    viewport()->update();
}

// Shows the same permissions as the context menu but in their own set of rows, without selected
// text. A message that can have no menu opens nothing.
void TimelineView::showActionSheet(const QString &id) {
    const std::optional<MessagePermissions> p = permissionsOf(id);
    if (!p) return;
    if (_menu) _menu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("message-action-sheet"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    buildMenu(menu, actionSheetRows(_formats.l10n(), *p), id);
    _menu = menu;
    menu->popup(mapToGlobal(QPoint(width() / 4, height() / 2)));
}

// ---- hover toolbar --------------------------------------------------------------------------

namespace {
// The one toolbar shown in the app at a time.
QPointer<TimelineView> g_activeToolbarOwner;
}  // namespace

void TimelineView::showToolbarFor(const QString &id) {
    const std::optional<MessagePermissions> p = permissionsOf(id);
    if (!p) return;
    // Another list's toolbar goes first, so that one is shown at a time. One pinned by an open
    // picker is left alone.
    if (g_activeToolbarOwner && g_activeToolbarOwner != this && !g_activeToolbarOwner->_toolbarPinned) {
        g_activeToolbarOwner->hideToolbarNow();
    }
    // While this list's own picker is open its toolbar stays on its row, whatever the pointer
    // passes over.
    if (_toolbarPinned) return;
    g_activeToolbarOwner = this;
    if (_toolbar) {
        // Its button may be the one whose click led here: it goes once that click returns.
        _toolbar->hide();
        // The frame lives on until the event loop deletes it. Without its name a search by key
        // cannot find the old one in place of the new.
        _toolbar->setObjectName(QString());
        _toolbar->deleteLater();
    }
    _reactButton = nullptr;
    _toolbar = new QFrame(viewport());
    _toolbar->setObjectName(QStringLiteral("hover-toolbar-") + id);
    setKitLook(_toolbar, "hover-toolbar");
    auto *layout = new QHBoxLayout(_toolbar);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(1);
    const QColor iconColor = _theme->color(ColorRole::onSurfaceVariant);
    QPointer<TimelineView> self(this);
    auto button = [&](const QString &key, Glyph glyph, const QString &tip, bool enabled) {
        auto *b = new QToolButton(_toolbar);
        b->setObjectName(key);
        b->setIcon(glyphIcon(glyph, iconColor, 18));
        b->setIconSize(QSize(18, 18));
        b->setToolTip(tip);
        b->setEnabled(enabled);
        b->setAutoRaise(true);
        layout->addWidget(b);
        return b;
    };
    const AppLocalizations &t = _formats.l10n();
    if (p->canReply && !p->reactBlocked) {
        _reactButton = button(QStringLiteral("hover-react"), Glyph::addReaction, t.messagesReactionAdd(), true);
        connect(_reactButton, &QToolButton::clicked, this, [self, id] {
            if (!self) return;
            auto *menu = new QMenu(self);
            menu->setObjectName(QStringLiteral("reaction-picker-menu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            auto *action = new QWidgetAction(menu);
            auto *row = new QWidget(menu);
            row->setObjectName(QStringLiteral("reaction-picker"));
            row->setAccessibleName(self->_formats.l10n().messagesActionReact());
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(6, 2, 6, 2);
            h->setSpacing(2);
            QToolButton *firstButton = nullptr;
            for (const QString &emoji : quickReactionEmoji()) {
                auto *b = new QToolButton(row);
                b->setObjectName(QStringLiteral("picker-react-") + emoji);
                b->setText(emoji);
                b->setToolTip(self->_formats.l10n().messagesActionReactWith(emoji));
                b->setAutoRaise(true);
                sizeQuickReaction(b);
                if (!firstButton) firstButton = b;
                connect(b, &QToolButton::clicked, menu, [self, menu, id, emoji] {
                    // Closing unpins the toolbar but only starts its hide timer, so
                    // runToolbarAction() still finds the message id.
                    menu->close();
                    if (self) self->runToolbarAction(MessageAction{MessageActionKind::react, emoji});
                    Q_UNUSED(id);
                });
                h->addWidget(b);
            }
            auto *more = new QToolButton(row);
            more->setObjectName(QStringLiteral("picker-react-more"));
            more->setIcon(glyphIcon(Glyph::addReaction, self->_theme->color(ColorRole::onSurfaceVariant), 20));
            more->setToolTip(self->_formats.l10n().messagesActionMoreReactions());
            more->setAutoRaise(true);
            connect(more, &QToolButton::clicked, menu, [self, menu] {
                menu->close();
                if (self) self->runToolbarAction(MessageAction{MessageActionKind::moreReactions, {}});
            });
            h->addWidget(more);
            arrowsBetweenButtons(row);
            action->setDefaultWidget(row);
            menu->addAction(action);
            // Pinned while the picker is open: the pointer leaves the toolbar to reach the emoji,
            // and the hide timer would otherwise remove the button the picker hangs on.
            self->_toolbarPinned = true;
            WebViewOverlays::instance().routeOpened(menu);
            connect(menu, &QMenu::aboutToHide, self, [self, menu] {
                WebViewOverlays::instance().routeClosed(menu);
                if (!self) return;
                // From here the usual rules apply again, and the toolbar goes when the timer ends
                // unless the pointer is back on it or its row.
                self->_toolbarPinned = false;
                self->maybeHideToolbar();
            });
            const QPoint under = self->_reactButton->mapToGlobal(QPoint(0, self->_reactButton->height()));
            menu->popup(popupInsideWindow(self, under, menu->sizeHint()));
            if (firstButton) firstButton->setFocus();
        });
    }
    if (p->canReply) {
        connect(button(QStringLiteral("hover-quote"), Glyph::quote, t.messagesActionQuote(), true),
                &QToolButton::clicked, this, [self] {
                    if (self) self->runToolbarAction(MessageAction{MessageActionKind::quote, {}});
                });
    }
    if (p->hasThread && p->canReply) {
        connect(button(QStringLiteral("hover-thread"), Glyph::thread, t.messagesActionThread(), true),
                &QToolButton::clicked, this, [self] {
                    if (self) self->runToolbarAction(MessageAction{MessageActionKind::thread, {}});
                });
    }
    if (p->canForward) {
        // Shown even when forwarding is blocked, but disabled, with the reason as its tooltip.
        QToolButton *b =
            button(QStringLiteral("hover-forward"), Glyph::forward,
                   p->forwardBlocked ? t.localDataNeedsConnection() : t.messagesForwardSubmit(), !p->forwardBlocked);
        connect(b, &QToolButton::clicked, this, [self] {
            if (self) self->runToolbarAction(MessageAction{MessageActionKind::forward, {}});
        });
    }
    QToolButton *more = button(QStringLiteral("hover-more"), Glyph::more, t.messagesHoverMore(), true);
    connect(more, &QToolButton::clicked, this, [self, more, id] {
        if (!self) return;
        // The position is read before the toolbar is hidden, because hiding gives up the button it
        // is measured from.
        const QPoint corner = more->mapToGlobal(QPoint(0, more->height()));
        self->hideToolbarNow();
        self->openMenuAt(id, corner, true);
    });
    _toolbar->installEventFilter(this);
    _toolbar->adjustSize();
    _toolbarId = id;
    _overToolbar = false;
    // Placed before it is shown, so it does not flash at the viewport's corner.
    placeToolbar();
    _toolbar->show();
    _toolbar->raise();
    viewport()->update();
}

void TimelineView::placeToolbar() {
    if (!_toolbar || !_toolbarId) return;
    const int i = rowIndexOf(*_toolbarId);
    const MessageTile *tile = tileIfLaidOut(i);
    // Without a current tile there is no row rectangle to sit on, for example after the row has
    // been dropped from layout.
    if (!tile) {
        _toolbar->hide();
        return;
    }
    const int top = _tops[size_t(i)] - (scrollValue() - paddingTop());
    const QRectF row = tile->rowRect().translated(0, top);
    // Sits 14 pixels above the row's top edge, overlapping the row before it, but never above the
    // viewport. A row scrolled half out therefore has its toolbar at 0.
    const int y = std::max(0, int(row.top()) - 14);
    const QSize size = _toolbar->sizeHint();
    int x;
    if (layoutDirection() == Qt::RightToLeft) {
        x = int(row.left()) + 16;
    } else {
        // Ends 16 pixels inside the row: with a right edge at 600 and a width of 150 it starts at
        // 434. A right-to-left layout measures from the left edge instead.
        x = int(row.right()) - 16 - size.width();
    }
    _toolbar->setGeometry(QRect(QPoint(x, y), size));
}

void TimelineView::maybeHideToolbar() {
    if (_toolbarId) _toolbarHide.start();
}

void TimelineView::hideToolbarNow() {
    _toolbarHide.stop();
    if (_toolbar) {
        _toolbar->hide();
        // Deleted later, not at once, because this is often called from the click handler of one
        // of the toolbar's own buttons.
        _toolbar->deleteLater();
        _toolbar = nullptr;
        _reactButton = nullptr;
    }
    // Only this list's own claim is given up; another list may have taken over by now.
    if (g_activeToolbarOwner == this) g_activeToolbarOwner = nullptr;
    _toolbarId.reset();
    _overToolbar = false;
    _toolbarPinned = false;
    viewport()->update();
}

void TimelineView::runToolbarAction(const MessageAction &action) {
    if (!_toolbarId) return;
    // Copied first, since hiding the toolbar clears the stored id.
    const QString id = *_toolbarId;
    hideToolbarNow();
    Q_EMIT actionRequested(id, action);
}

bool TimelineView::eventFilter(QObject *watched, QEvent *event) {
    // The toolbar is a child widget, so the viewport gets no mouse moves over it. Its enter and
    // leave events stop and start the hide timer, and nothing is swallowed: the event goes on to
    // the base class.
    if (watched == _toolbar) {
        if (event->type() == QEvent::Enter) {
            _overToolbar = true;
            _toolbarHide.stop();
            viewport()->update();
        } else if (event->type() == QEvent::Leave) {
            _overToolbar = false;
            maybeHideToolbar();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace vantery::timeline
