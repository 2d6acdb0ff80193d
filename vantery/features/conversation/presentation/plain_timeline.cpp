/*
 * Paints a conversation as one column of rows inside a scroll area, with no widget per message.
 * `setState` turns the state into rows, `relayout` measures them and stacks them from the top, and
 * `paintEvent` draws the ones that meet the viewport. Row positions are content coordinates;
 * painting and hit testing turn them into viewport coordinates with the scroll value and a lift
 * for short lists. The heights `measure` adds up must match the steps `paintEvent` takes down a
 * row, so a change to one needs the same change in the other. Clicks and menu entries leave
 * through the `MessageActions` callbacks.
 */
#include "vantery/features/conversation/presentation/plain_timeline.h"

#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>

#include "vantery/core/models/chat/reactions.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
// Pixel sizes shared by measuring, painting and hit testing: the side margin, the space above a
// row with a name, the name's line, and the line for reactions or for the thread summary.
constexpr int kSide = 16;
constexpr int kGap = 10;
constexpr int kNameLine = 20;
constexpr int kExtraLine = 22;

QFont sized(QFont f, int px, QFont::Weight weight = QFont::Normal) {
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}
}  // namespace

PlainTimeline::PlainTimeline(MessageListContext context, MessageActions actions, QWidget *parent)
    : QAbstractScrollArea(parent), _context(std::move(context)), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("message-list"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

PlainTimeline::~PlainTimeline() = default;

void PlainTimeline::setContext(MessageListContext context) {
    _context = std::move(context);
    // Cached layouts were built with the old context, so they are dropped and `relayout` builds
    // them again.
    _bodies.clear();
    relayout();
}

void PlainTimeline::setState(const messages::ConversationViewState &state) {
    // Read before the rows change, because `relayout` moves the scroll range and the old position
    // could no longer be judged against it.
    const bool stick = atBottom();
    _state = state;
    _rows.clear();
    const QList<Message> &messages = state.timeline.messages();
    _rows.reserve(messages.size() + 1);
    // The root goes in as the first row, so it is measured, scrolled and hit like a reply. Root
    // mode without a root message adds no row.
    if (_rootMode && _root) {
        Row root{*_root};
        root.root = true;
        _rows.push_back(std::move(root));
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        Row row{messages[i]};
        if (i > 0 && !_rootMode) {
            const Message &prev = messages[i - 1];
            // Only the message just before counts, so a run can last longer than five minutes in
            // total. A gap of 299 seconds joins the run and 300 starts a new one; a deleted
            // message before it also breaks the run. In root mode each row shows its sender.
            row.continued = prev.senderId == row.message.senderId && !prev.deletedAt &&
                            prev.createdAt.secsTo(row.message.createdAt) < 300;
        }
        _rows.push_back(std::move(row));
    }
    relayout();
    if (stick) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// The 40 is the badge column left of the text. A viewport 500 wide gives 500 - 32 - 40 = 428; the
// floor of 80 keeps a very narrow one from giving a zero or negative width.
int PlainTimeline::contentWidth() const { return std::max(80, viewport()->width() - 2 * kSide - 40); }

int PlainTimeline::headerHeight() const { return _header.isEmpty() ? 0 : 36; }

// Finds or builds the layout for a message. The body text is part of the key, so an edited message
// gets a fresh layout, and the separator keeps id and text apart. The reference stays valid when
// other bodies are added, but not after `setContext` clears the map.
MessageBodyLayout &PlainTimeline::bodyOf(const Message &message, qreal width) {
    const std::string key = (message.id + QLatin1Char('\x1f') + message.body).toStdString();
    Body &body = _bodies[key];
    if (!body.layout) {
        MessageBodyInput input{message.body, message.mentionedUserIds, true, _context};
        const ThemePtr theme = AppTheme::resolve(this);
        body.layout = std::make_unique<MessageBodyLayout>(std::move(input),
                                                          MessageBodyStyle::of(*theme, sized(font(), 14)),
                                                          AppLocalizations::of(this));
    }
    // A new entry has width -1, so the first call lays it out. Later calls at the same width, such
    // as those from painting, reuse the result.
    if (body.width != width) {
        body.layout->layout(width);
        body.width = width;
        ++_layouts;
    }
    return *body.layout;
}

// Adds up a row's height and stores it. A row with a name, a 40 px body, reactions and a thread
// summary takes 10 + 20 + 40 + 22 + 22 = 114; a continued row with only that body takes 4 + 40 =
// 44. A deleted message has a fixed 20 px line in place of its body.
int PlainTimeline::measure(Row &row) {
    int h = row.continued ? 4 : kGap + kNameLine;
    if (row.message.deletedAt) {
        h += 20;
    } else {
        h += int(std::ceil(bodyOf(row.message, contentWidth()).size().height()));
    }
    if (!_state.reactions.forMessage(row.message.id).isEmpty()) h += kExtraLine;
    if (!_inThread && row.message.replyCount.value_or(0) > 0) h += kExtraLine;
    if (row.root) h += 32;
    row.height = h;
    row.laidOut = true;
    return h;
}

// Measures each row, on screen or not, since a row's top depends on the heights above it. The
// scroll range is what does not fit: 1000 px of content in a 600 px viewport scrolls from 0 to
// 400.
void PlainTimeline::relayout() {
    int top = headerHeight();
    for (Row &row : _rows) {
        row.top = top;
        top += measure(row);
    }
    _total = top + kGap;
    verticalScrollBar()->setRange(0, std::max(0, _total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
}

// Allows 4 px of slack, so with a maximum of 400 a value of 396 still counts as the bottom. A list
// that fits has a maximum of 0 and is at the bottom too.
bool PlainTimeline::atBottom() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum() - 4; }

void PlainTimeline::resizeEvent(QResizeEvent *event) {
    // Taken before `relayout` changes the range, so a list resting at its end stays there when the
    // viewport changes size.
    const bool stick = atBottom();
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    if (stick) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// A sender missing from the members falls through to the app name, and a message with neither gets
// a question mark.
QString PlainTimeline::senderName(const Message &message) const {
    if (message.senderId) {
        auto it = _context.members.find(*message.senderId);
        if (it != _context.members.end()) return it->displayName;
    }
    if (message.appId) return _context.apps.value(*message.appId, QStringLiteral("App"));
    return QStringLiteral("?");
}

void PlainTimeline::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePtr theme = AppTheme::resolve(this);
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int offset = verticalScrollBar()->value();
    // Short timelines sit at the bottom, next to the composer.
    const int lift = _rootMode ? 0 : std::max(0, viewport()->height() - _total);
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    if (!_header.isEmpty()) {
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        p.setFont(sized(font(), 13));
        p.drawText(QRect(kSide, lift - offset, viewport()->width() - 2 * kSide, 36), Qt::AlignVCenter, _header);
    }
    // A lone root counts as having no replies: the empty text is centred in the space below it and
    // painting goes on to draw the root.
    const bool noReplies = _rows.empty() || (_rows.size() == 1 && _rows.front().root);
    if (noReplies && !_empty.isEmpty()) {
        p.setPen(theme->color(ColorRole::onSurfaceVariant));
        p.setFont(sized(font(), 14));
        QRect below = viewport()->rect();
        if (!_rows.empty()) below.setTop(_rows.front().top + _rows.front().height - offset);
        p.drawText(below, Qt::AlignCenter, _empty);
        if (_rows.empty()) return;
    }
    const QRect visible = viewport()->rect();
    // Row bottoms grow down the list, so a binary search finds the first row that ends at or below
    // the viewport's top edge; the loop stops at the first one starting below the bottom edge.
    auto first = std::lower_bound(_rows.begin(), _rows.end(), offset - lift,
                                  [](const Row &r, int y) { return r.top + r.height < y; });
    for (auto it = first; it != _rows.end(); ++it) {
        const Row &row = *it;
        const int y = row.top - offset + lift;
        if (y > visible.bottom()) break;
        const Message &m = row.message;
        const QRect band(0, y, viewport()->width(), row.height);
        if (_highlighted == m.id) {
            QColor c = theme->color(ColorRole::primary);
            c.setAlphaF(0.12);
            p.fillRect(band, c);
        }
        // Text starts after the 32 px badge and an 8 px gap, and continued rows keep the same
        // indent so their bodies line up.
        int x = kSide + 40;
        int top = y;
        if (!row.continued) {
            top += kGap;
            // The sender's initial as a round badge.
            const QString name = senderName(m);
            QRectF badge(kSide, top, 32, 32);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::primaryContainer));
            p.drawEllipse(badge);
            p.setPen(theme->color(ColorRole::onPrimaryContainer));
            p.setFont(sized(font(), 14, QFont::DemiBold));
            p.drawText(badge, Qt::AlignCenter, name.left(1).toUpper());
            p.setPen(theme->color(ColorRole::onSurface));
            p.setFont(sized(font(), 14, QFont::DemiBold));
            p.drawText(QPoint(x, top + 14), name);
            const int nameWidth = QFontMetrics(sized(font(), 14, QFont::DemiBold)).horizontalAdvance(name);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.setFont(sized(font(), 12));
            QString stamp = formats.time(m.createdAt.toLocalTime());
            if (!row.root && _state.deliveryOf(m.id) == messages::MessageDelivery::pending) stamp += QStringLiteral(" · …");
            if (!row.root && _state.deliveryOf(m.id) == messages::MessageDelivery::failed) stamp += QStringLiteral(" · !");
            p.drawText(QPoint(x + nameWidth + 8, top + 14), stamp);
            top += kNameLine;
        } else {
            top += 4;
        }
        if (m.deletedAt) {
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            QFont f = sized(font(), 14);
            f.setItalic(true);
            p.setFont(f);
            p.drawText(QPoint(x, top + 15), t.messagesDeleted());
            top += 20;
        } else {
            // Uses the width `measure` used, so this takes the cached layout and its height agrees
            // with the row's.
            MessageBodyLayout &body = bodyOf(m, contentWidth());
            body.paint(p, QPointF(x, top));
            top += int(std::ceil(body.size().height()));
            if (m.isEdited()) {
                p.setPen(theme->color(ColorRole::onSurfaceVariant));
                p.setFont(sized(font(), 11));
            }
        }
        const QList<Reaction> &reactions = _state.reactions.forMessage(m.id);
        if (!reactions.isEmpty()) {
            int rx = x;
            p.setFont(sized(font(), 13));
            // One chip per group, counting users and apps together; the viewer's own reactions get
            // another colour. The chips share a single line, the one `measure` reserved, with 8 px
            // of padding on each side of the label.
            for (const ReactionGroup &g : groupReactions(reactions, _context.viewerId)) {
                const QString label = g.emoji + QLatin1Char(' ') + formats.number(int(g.userIds.size() + g.appIds.size()));
                const int w = QFontMetrics(p.font()).horizontalAdvance(label) + 16;
                QRectF chip(rx, top + 2, w, 18);
                p.setPen(Qt::NoPen);
                p.setBrush(g.mine ? theme->color(ColorRole::secondaryContainer) : theme->color(ColorRole::surfaceVariant));
                p.drawRoundedRect(chip, 9, 9);
                p.setPen(theme->color(ColorRole::onSurface));
                p.drawText(chip, Qt::AlignCenter, label);
                rx += w + 6;
            }
            top += kExtraLine;
        }
        if (row.root) {
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.setFont(sized(font(), 14, QFont::Medium));
            const int ly = top + 20;
            p.drawText(QPoint(kSide, ly), _repliesText);
            const int tx = kSide + QFontMetrics(p.font()).horizontalAdvance(_repliesText) + 8;
            p.setPen(theme->color(ColorRole::outlineVariant));
            p.drawLine(tx, ly - 5, viewport()->width() - kSide, ly - 5);
        }
        if (!_inThread && m.replyCount.value_or(0) > 0) {
            p.setPen(theme->color(ColorRole::primary));
            p.setFont(sized(font(), 13, QFont::Medium));
            p.drawText(QPoint(x, top + 15), t.messagesThreadReplies(*m.replyCount));
        }
    }
}

// Only stores the values; the root row appears with the next `setState`, so call this first. Root
// mode stays on from here, even when no root is given.
void PlainTimeline::setRoot(std::optional<Message> root, QString repliesText) {
    _rootMode = true;
    _root = std::move(root);
    _repliesText = std::move(repliesText);
}

// Reverses the mapping of `paintEvent`: with a lift of 400 and no scrolling, a point at y 450 is
// content y 50. A row owns its top edge but not its bottom one, so neighbours never both match.
// The header and the gap under the last row give no message.
std::optional<Message> PlainTimeline::messageAt(QPoint point) const {
    const int lift = _rootMode ? 0 : std::max(0, viewport()->height() - _total);
    const int y = point.y() + verticalScrollBar()->value() - lift;
    for (const Row &row : _rows) {
        if (y >= row.top && y < row.top + row.height) return row.message;
    }
    return std::nullopt;
}

QRect PlainTimeline::rowRect(const QString &id) const {
    const int lift = _rootMode ? 0 : std::max(0, viewport()->height() - _total);
    for (const Row &row : _rows) {
        if (row.message.id == id) {
            QRect r(0, row.top - verticalScrollBar()->value() + lift, viewport()->width(), row.height);
            // A partly visible row keeps its full rectangle, which can reach outside the viewport.
            // An unknown id gives the same empty result as a row off screen.
            return r.intersects(viewport()->rect()) ? r : QRect();
        }
    }
    return {};
}

void PlainTimeline::scrollToMessage(const QString &id) {
    for (const Row &row : _rows) {
        if (row.message.id == id) {
            // Puts the row a third of the way down, leaving some earlier messages in view: a top
            // of 900 in a 600 px viewport scrolls to 700. The scroll bar caps values past its
            // maximum.
            verticalScrollBar()->setValue(std::max(0, row.top - viewport()->height() / 3));
            return;
        }
    }
}

void PlainTimeline::highlight(const std::optional<QString> &id) {
    _highlighted = id;
    viewport()->update();
}

void PlainTimeline::mouseReleaseEvent(QMouseEvent *event) {
    const std::optional<Message> m = messageAt(event->position().toPoint());
    if (!m || event->button() != Qt::LeftButton) return;
    // For a row drawn from y 100 with height 114, `bottom()` is 213, so a click from y 191 down
    // opens the thread. Clicks higher up can still open a broadcast's thread below.
    const QRect r = rowRect(m->id);
    // The thread summary is the row's last line.
    if (!_inThread && m->replyCount.value_or(0) > 0 && event->position().y() >= r.bottom() - kExtraLine &&
        _actions.onOpenThread) {
        _actions.onOpenThread(*m);
        return;
    }
    if (m->kind == MessageKind::threadBroadcast && m->broadcastRootId && _actions.onOpenBroadcast) {
        _actions.onOpenBroadcast(*m->broadcastRootId, m->id);
    }
}

void PlainTimeline::contextMenuEvent(QContextMenuEvent *event) {
    const std::optional<Message> m = messageAt(event->pos());
    if (m && !m->deletedAt) openMenuAt(*m, event->globalPos());
}

void PlainTimeline::openMenuAt(const Message &message, QPoint global) {
    const AppLocalizations t = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("message-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // `popup` returns at once and the entries fire later, when the caller's message may be gone,
    // so each handler keeps its own copy. That copy is the message as it was when the menu opened.
    const Message m = message;
    if (_actions.onReact) {
        for (const QString &e : {QStringLiteral("👍"), QStringLiteral("❤️"), QStringLiteral("😂")}) {
            QAction *a = menu->addAction(e);
            a->setObjectName(QStringLiteral("react-") + e);
            connect(a, &QAction::triggered, this, [this, m, e] { _actions.onReact(m, e); });
        }
        // Offered only inside the reaction block, because the picked emoji is handed to `onReact`.
        if (_actions.pickEmoji) {
            QAction *more = menu->addAction(t.messagesEmojiSearchHint());
            more->setObjectName(QStringLiteral("react-more"));
            connect(more, &QAction::triggered, this, [this, m] {
                _actions.pickEmoji([this, m](QString pick) { _actions.onReact(m, pick); });
            });
        }
        menu->addSeparator();
    }
    if (_actions.onOpenThread && !_inThread) {
        QAction *a = menu->addAction(t.messagesActionThread());
        a->setObjectName(QStringLiteral("message-thread"));
        connect(a, &QAction::triggered, this, [this, m] { _actions.onOpenThread(m); });
    }
    if (_actions.onQuote) {
        QAction *a = menu->addAction(t.messagesActionQuote());
        a->setObjectName(QStringLiteral("message-quote"));
        connect(a, &QAction::triggered, this, [this, m] { _actions.onQuote(m); });
    }
    // Entries need both a callback and a right: editing is decided by `canEditMessage`, while
    // deleting is offered just for the viewer's own messages.
    if (_actions.onEdit && canEditMessage(m, _context.viewerId)) {
        QAction *a = menu->addAction(t.schedulePanelRowEdit());
        a->setObjectName(QStringLiteral("message-edit"));
        connect(a, &QAction::triggered, this, [this, m] { _actions.onEdit(m); });
    }
    if (_actions.onDelete && m.senderId == _context.viewerId) {
        QAction *a = menu->addAction(t.schedulePanelRowDelete());
        a->setObjectName(QStringLiteral("message-delete"));
        connect(a, &QAction::triggered, this, [this, m] { _actions.onDelete(m); });
    }
    menu->popup(global);
}

}  // namespace vantery
