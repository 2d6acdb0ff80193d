/*
 * Shows the threads inbox as a list of painted cards with loading and retry rows at its foot. The
 * model holds the rows and member names, the delegate turns a row into a cached layout of boxes
 * and texts, and painting, sizing, hit tests and the screen reader's buttons all read that same
 * layout. Mouse, keyboard and reader presses end in the partClicked signal, which carries a copy
 * of the row, the part and a global position. The layout holds names and ages, so the cache has to
 * be dropped when either goes stale; a changed row or width is noticed by the cache itself.
 */
#include "vantery/features/threads/presentation/inbox_thread_card.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/features/threads/application/thread_inbox_controller.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::threads {

namespace {

// Used for the layout's height and again by the painting of the retry row, so both stay in step.
constexpr int kRowHeight = 40;  // footer rows

// Layout and painting each build their fonts through this function. A size or weight changed on
// one side only would make the measured boxes disagree with the drawn text.
QFont sized(const QWidget *widget, int pixels, int weight = QFont::Normal) {
    QFont font = widget ? widget->font() : QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// At most `maxLines` lines of `text` wrapped at `width`, the last one cut with an ellipsis.
QStringList wrapLines(const QString &text, const QFont &font, double width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // On the last allowed line the whole remaining text is handed to the elision, not just
        // this line's part, so an ellipsis appears exactly when something is left over. With
        // maxLines 2 the first line is appended as wrapped and the second is the elided rest; with
        // maxLines 1 the first line already ends here.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QString senderName(const AppLocalizations &l10n, const Message &m, const MemberProfiles &members) {
    // An app is tested first, so a message with both ids is named as an app's. A sender who is
    // absent from the members gets the same text as a message without a sender.
    if (m.appId) return l10n.appsUnknownApp();
    if (!m.senderId) return l10n.conversationsUnknownMember();
    const auto member = members.constFind(*m.senderId);
    return member != members.constEnd() ? member->displayName : l10n.conversationsUnknownMember();
}

// Three dots in a row.
void paintMore(QPainter &painter, const QRectF &box, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The centres are 5.5 apart, so with the radius of 1.8 the dots span 14.6 pixels around the
    // middle of the box.
    for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(box.center().x() + i * 5.5, box.center().y()), 1.8, 1.8);
    painter.restore();
}

// A curved reply arrow; `outlined` draws it thinner.
void paintReplyIcon(QPainter &painter, const QRectF &box, const QColor &color, bool outlined) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, outlined ? 1.3 : 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // Heights are fractions of the width too, so the box is expected to be square. At 18 pixels
    // the arrow's tip lies 2.16 from the left and 8.1 from the top.
    const double s = box.width();
    QPainterPath path;
    path.moveTo(box.left() + s * 0.4, box.top() + s * 0.2);
    path.lineTo(box.left() + s * 0.12, box.top() + s * 0.45);
    path.lineTo(box.left() + s * 0.4, box.top() + s * 0.7);
    painter.drawPath(path);
    QPainterPath tail;
    tail.moveTo(box.left() + s * 0.14, box.top() + s * 0.45);
    tail.cubicTo(box.left() + s * 0.6, box.top() + s * 0.45, box.left() + s * 0.88, box.top() + s * 0.5,
                 box.left() + s * 0.88, box.top() + s * 0.85);
    painter.drawPath(tail);
    painter.restore();
}

void paintAt(QPainter &painter, const QRectF &box, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = QApplication::font();
    font.setPixelSize(int(box.height()));
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("@"));
    painter.restore();
}

}  // namespace

// The key names a row across rebuilds: the delegate caches layouts by it and the view finds rows
// by it. Cards are told apart by their root's id alone, while each footer kind has one fixed key.
QString InboxRow::key() const {
    switch (kind) {
        case Kind::card:
            return QStringLiteral("inbox-thread-") + item.root.id;
        case Kind::loadingMore:
            return QStringLiteral("threads-loading-more");
        case Kind::loadMoreFailed:
            return QStringLiteral("threads-load-more-failed");
    }
    return {};
}

int InboxListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant InboxListModel::data(const QModelIndex &index, int role) const {
    const InboxRow *row = rowAt(index.row());
    if (!row) return {};
    if (role == Qt::UserRole) return row->key();
    // A card reads as its title and the root's body. A footer gives only its key here, so the
    // reader's row name takes footer texts from the localizations instead.
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
        return row->kind == InboxRow::Kind::card ? isolatedName(row->title) + QStringLiteral(": ") + row->item.root.body : row->key();
    }
    return {};
}

bool InboxListModel::setRows(std::vector<InboxRow> rows) {
    // A reset makes the view drop its current index, so equal rows leave the model alone and the
    // keyboard's position survives a refresh that changed nothing.
    if (rows == _rows) return false;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
    return true;
}

const InboxRow *InboxListModel::rowAt(int row) const {
    // Callers pass the row of an invalid index, which is -1, and rely on getting null. The pointer
    // leads into the vector and must not be used after the next setRows.
    return row >= 0 && row < int(_rows.size()) ? &_rows[size_t(row)] : nullptr;
}

int InboxListModel::indexOfKey(const QString &key) const {
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].key() == key) return int(i);
    }
    return -1;
}

void InboxListModel::setMembers(MemberProfiles members) {
    auto same = [this, &members] {
        // With equal sizes a lookup in one direction is enough: if every new key is found among
        // the old ones, no old key can be left over.
        if (members.size() != _members.size()) return false;
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            const auto other = _members.constFind(it.key());
            if (other == _members.cend() || other->displayName != it->displayName) return false;
        }
        return true;
    };
    if (same()) return;
    beginResetModel();
    _members = std::move(members);
    // Sent before the reset ends, because the view measures its rows again after that. The
    // delegate has then already forgotten the layouts made with the old names.
    Q_EMIT membersChanged();
    endResetModel();
}

// Gives the row's layout from the cache or builds it, in coordinates relative to the row's top
// left corner. The members are not compared on a hit, so a change of names needs a call to forget.
// The result refers into the cache: use it at once and do not hold it across another layout or a
// forget.
const InboxCardDelegate::Layout &InboxCardDelegate::layoutOf(const InboxRow &row, const MemberProfiles &members,
                                                             int width, const QWidget *widget) const {
    const QString key = row.key();
    auto found = _cache.find(key);
    // The stored row is compared as a whole, so a new unread count or inline height under the same
    // key leads to a new layout that replaces the old one.
    if (found != _cache.end() && found->width == width && found->row == row) return *found;
    ++_layouts;
    Layout l;
    l.row = row;
    l.width = width;
    if (row.kind != InboxRow::Kind::card) {
        l.height = kRowHeight;
        return *_cache.insert(key, l);
    }
    const AppFormats formats = AppFormats::of(widget);
    const AppLocalizations &l10n = formats.l10n();
    const ThreadInboxItem &item = row.item;
    const QRectF card(12, 6, width - 24, 0);
    const double left = card.left() + 12;
    const double right = card.right() - 4;
    double y = card.top() + 4;

    // Header.
    l.menuBox = QRectF(right - 32, y, 32, 32);
    // The header is filled from the right and end moves left with each box. At width 600 the menu
    // starts at 552; a marker 40 wide then starts at 508, the mention sign at 486, and the title
    // gets 480 - 24 - 4 = 452 pixels. Boxes that are not needed stay empty, which painting and hit
    // tests take as absent.
    double end = l.menuBox.left();
    if (threadCounts(item.state)) {
        const double w = newMarkerWidth(formats, item.state.unread);
        l.markerBox = QRectF(end - w - 4, y, w, 32);
        end = l.markerBox.left();
    }
    if (item.state.mentions > 0) {
        l.mentionBox = QRectF(end - 6 - 16, y + 8, 16, 16);
        end = l.mentionBox.left() - 6;
    }
    const QFont titleFont = sized(widget, 14, QFont::Medium);
    // In a narrow list the boxes on the right may use up the header, so the width is held at 0 or
    // more.
    l.titleBox = QRectF(left, y, std::max(0.0, end - left - 4), 32);
    l.title = QFontMetricsF(titleFont).elidedText(row.title, Qt::ElideRight, l.titleBox.width());
    y += 32;

    const QFont bodyFont = sized(widget, 14);
    const double line = QFontMetricsF(bodyFont).lineSpacing();
    QHash<QString, QString> names;
    // Built for each layout that misses the cache, at a cost that grows with the number of
    // members.
    for (auto it = members.cbegin(); it != members.cend(); ++it) names.insert(it.key(), it->displayName);
    auto excerpt = [&](const Message &m, double radius, int maxLines, const QString &time, double x, double top,
                       double w) {
        Excerpt e;
        e.userId = m.senderId.value_or(m.appId.value_or(QString()));
        // The sender id is required as well, so an app's id is never looked up as a member.
        if (const auto it = members.constFind(e.userId); m.senderId && it != members.constEnd()) e.member = *it;
        e.name = senderName(l10n, m, members);
        e.time = time;
        e.radius = radius;
        e.deleted = m.deletedAt.has_value();
        const double textX = x + radius * 2 + 8;
        e.lines = wrapLines(inboxExcerpt(formats, m, names, std::nullopt), bodyFont, x + w - textX, maxLines);
        // The avatar sets the least height. With radius 14 and a line spacing of 17, one line
        // gives max(28, 20 + 17) = 37, and no text at all gives 28. The 20 is the strip for name
        // and time.
        const double h = std::max(radius * 2, 20 + e.lines.size() * line);
        e.box = QRectF(x, top, w, h);
        return e;
    };
    // The root.
    l.root = excerpt(item.root, 14, 2, formats.listTime(item.root.createdAt), left, y, right - 8 - left);
    y = l.root.box.bottom() + 4;

    // The newest replies, indented behind a line.
    if (!item.latestReplies.isEmpty()) {
        y += 8;
        const double blockLeft = left + 14;
        const double top = y;
        for (const Message &reply : item.latestReplies) {
            y += 2;
            Excerpt e = excerpt(reply, 10, 1, formats.ago(reply.createdAt), blockLeft + 12, y, right - 8 - blockLeft - 12);
            y = e.box.bottom() + 2;
            l.replies.push_back(e);
        }
        l.repliesBox = QRectF(blockLeft, top, right - 8 - blockLeft, y - top);
    }

    // Footer.
    const QFont buttonFont = sized(widget, 13, QFont::Medium);
    const qint64 more = item.moreReplies();
    // The footer takes up height only when it holds at least one button. Both buttons share one
    // line, the first at the left and the second at the right.
    if (more >= 1 || row.canReply) {
        y += 2;
        if (more >= 1) {
            l.more = l10n.threadsInboxMoreReplies(int(more));
            // The box starts 8 pixels before the text column and is 16 wider than its text, so the
            // centred label lines up with that column.
            l.moreBox = QRectF(left - 8, y, QFontMetricsF(buttonFont).horizontalAdvance(l.more) + 16, 30);
        }
        if (row.canReply) {
            l.reply = l10n.threadsInboxReply();
            // Icon 18, gap 6 and 8 pixels of padding on either side; the painting places the icon
            // at 8 and the text at 32 to match.
            const double w = QFontMetricsF(buttonFont).horizontalAdvance(l.reply) + 18 + 6 + 16;
            l.replyBox = QRectF(right - w, y, w, 30);
        }
        y += 30;
    }
    y += 4;
    l.card = QRectF(card.left(), card.top(), card.width(), y - card.top());
    // Below the card come 6 pixels, then the space for an inline widget and 6 more. A card ending
    // at 87 makes a row of 93, or 93 + 80 + 6 = 179 with an inline height of 80. inlineRectOfKey
    // counts back from the row's end by the same numbers.
    l.height = int(std::ceil(l.card.bottom() + 6)) + (row.inlineHeight > 0 ? row.inlineHeight + 6 : 0);
    return *_cache.insert(key, l);
}

QSize InboxCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const InboxListModel *>(index.model());
    const InboxRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return {};
    // The option may arrive without a rectangle, so the widget's width is next, and 600 serves
    // when there is no widget either.
    const int width = option.rect.width() > 0 ? option.rect.width() : (option.widget ? option.widget->width() : 600);
    return {width, layoutOf(*row, model->members(), width, option.widget).height};
}

void InboxCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const InboxListModel *>(index.model());
    const InboxRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const QWidget *widget = option.widget;
    const ThemePtr theme = AppTheme::resolve(widget);
    const AppFormats formats = AppFormats::of(widget);
    const Layout &l = layoutOf(*row, model->members(), option.rect.width(), widget);
    painter->save();
    // Layout boxes are relative to the row, so the painter is moved to the row's corner. Each way
    // out after the save has to restore it, or the next row would be drawn shifted.
    painter->translate(option.rect.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    if (row->kind == InboxRow::Kind::loadingMore) {
        // A small ring, drawn still: the list repaints as pages arrive.
        painter->setPen(QPen(theme->color(ColorRole::primary), 2));
        // Qt counts arc angles in sixteenths of a degree: this is three quarters of a circle,
        // starting at the top.
        painter->drawArc(QRectF(option.rect.width() / 2.0 - 10, 10, 20, 20), 90 * 16, 270 * 16);
        painter->restore();
        return;
    }
    if (row->kind == InboxRow::Kind::loadMoreFailed) {
        const QFont font = sized(widget, 13);
        painter->setFont(font);
        painter->setPen(muted);
        const QString text = formats.l10n().threadsInboxLoadMoreFailed();
        const QString button = formats.l10n().commonTryAgain();
        const double tw = QFontMetricsF(font).horizontalAdvance(text);
        const double bw = QFontMetricsF(font).horizontalAdvance(button) + 24;
        // Text, gap and button are centred as one group: at width 600 with a text of 200 and a
        // button of 80, the group starts at 156.
        const double x = (option.rect.width() - tw - 8 - bw) / 2;
        painter->drawText(QRectF(x, 0, tw + 1, kRowHeight), Qt::AlignVCenter, text);
        painter->setPen(theme->color(ColorRole::primary));
        painter->drawText(QRectF(x + tw + 8, 0, bw, kRowHeight), Qt::AlignCenter, button);
        painter->restore();
        return;
    }
    const ThreadInboxItem &item = row->item;
    // The card.
    QColor fill = theme->color(ColorRole::surfaceContainerLow);
    if (item.state.mentions > 0) {
        fill = theme->color(ColorRole::tertiaryContainer);
        fill.setAlphaF(0.5);
    }
    painter->setPen(QPen(theme->color(ColorRole::outlineVariant), 1));
    painter->setBrush(fill);
    // Moving in by half a pixel keeps the one pixel border inside the card's box and on whole
    // pixels.
    painter->drawRoundedRect(l.card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    painter->setFont(sized(widget, 14, QFont::Medium));
    painter->setPen(theme->color(ColorRole::primary));
    painter->drawText(l.titleBox, Qt::AlignVCenter | Qt::AlignLeft, isolatedName(l.title));
    if (!l.mentionBox.isEmpty()) paintAt(*painter, l.mentionBox, theme->color(ColorRole::tertiary));
    if (!l.markerBox.isEmpty()) paintNewMarker(*painter, l.markerBox, item.state.unread, formats, *theme);
    paintMore(*painter, l.menuBox, muted);

    const QFont nameFont = sized(widget, 14, QFont::Medium);
    const QFont timeFont = sized(widget, 11, QFont::Medium);
    const QFont bodyFont = sized(widget, 14);
    const double line = QFontMetricsF(bodyFont).lineSpacing();
    auto paintExcerpt = [&](const Excerpt &e) {
        paintMemberAvatar(*painter, QPointF(e.box.left() + e.radius, e.box.top() + e.radius), e.radius, e.userId,
                          e.name, memberPictureFor(_pictures.get(), e.member ? &*e.member : nullptr, e.radius, *painter));
        const double x = e.box.left() + e.radius * 2 + 8;
        const double w = e.box.right() - x;
        painter->setFont(nameFont);
        painter->setPen(theme->color(ColorRole::onSurface));
        const QFontMetricsF nameMetrics(nameFont);
        const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(e.time);
        // The name gives way so that the time stays whole. With 200 pixels and a time of 30 the
        // name gets at most 164, and the time then starts no later than 170.
        const QString name = nameMetrics.elidedText(e.name, Qt::ElideRight, std::max(0.0, w - timeWidth - 6));
        painter->drawText(QRectF(x, e.box.top(), w, 20), Qt::AlignVCenter, name);
        painter->setFont(timeFont);
        painter->setPen(muted);
        painter->drawText(QRectF(x + nameMetrics.horizontalAdvance(name) + 6, e.box.top(), timeWidth + 1, 20),
                          Qt::AlignVCenter, e.time);
        QFont body = bodyFont;
        body.setItalic(e.deleted);
        painter->setFont(body);
        painter->setPen(e.deleted ? muted : theme->color(ColorRole::onSurface));
        for (int i = 0; i < e.lines.size(); ++i) {
            // The offset of 20 and the line spacing repeat those used for the excerpt's height in
            // layoutOf; if they differ, text runs out of its box.
            painter->drawText(QRectF(x, e.box.top() + 20 + i * line, w, line), Qt::AlignVCenter, e.lines.at(i));
        }
    };
    paintExcerpt(l.root);
    if (!l.replies.empty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme->color(ColorRole::outlineVariant));
        painter->drawRect(QRectF(l.repliesBox.left(), l.repliesBox.top(), 2, l.repliesBox.height()));
        for (const Excerpt &e : l.replies) paintExcerpt(e);
    }
    const QFont buttonFont = sized(widget, 13, QFont::Medium);
    painter->setFont(buttonFont);
    if (!l.moreBox.isEmpty()) {
        painter->setPen(theme->color(ColorRole::primary));
        painter->drawText(l.moreBox, Qt::AlignCenter, l.more);
    }
    if (!l.replyBox.isEmpty()) {
        paintReplyIcon(*painter, QRectF(l.replyBox.left() + 8, l.replyBox.center().y() - 9, 18, 18), muted, false);
        painter->setPen(muted);
        painter->drawText(QRectF(l.replyBox.left() + 32, l.replyBox.top(), l.replyBox.width() - 32, l.replyBox.height()),
                          Qt::AlignVCenter, l.reply);
    }
    painter->restore();
}

// Tells which part of the row lies under a point given in the same coordinates as rect. The width
// of rect has to be the painted one, since it selects the layout. The whole retry row counts as
// its button, and the inline area below a card belongs to no part.
CardPart InboxCardDelegate::partAt(const InboxRow &row, const MemberProfiles &members, const QRect &rect,
                                   const QWidget *widget, QPoint at) const {
    const Layout &l = layoutOf(row, members, rect.width(), widget);
    const QPointF p = at - rect.topLeft();
    if (row.kind == InboxRow::Kind::loadMoreFailed) return CardPart::retry;
    if (row.kind != InboxRow::Kind::card) return CardPart::none;
    // The three buttons lie inside the card, so they are tested before it; the other way round
    // each press on them would open the thread.
    if (l.menuBox.contains(p)) return CardPart::menu;
    if (l.moreBox.contains(p)) return CardPart::more;
    if (l.replyBox.contains(p)) return CardPart::reply;
    if (l.card.contains(p)) return CardPart::open;
    return CardPart::none;
}

// The counterpart of partAt: where a part lies, moved to the row's place and widened to whole
// pixels. An empty result means that the row does not have the part, and buttonsOf and pressPart
// depend on that.
QRect InboxCardDelegate::partRect(const InboxRow &row, const MemberProfiles &members, const QRect &rect,
                                  const QWidget *widget, CardPart part) const {
    if (row.kind == InboxRow::Kind::loadMoreFailed) return part == CardPart::retry ? rect : QRect();
    if (row.kind != InboxRow::Kind::card) return {};
    const Layout &l = layoutOf(row, members, rect.width(), widget);
    QRectF box;
    switch (part) {
    case CardPart::open: box = l.card; break;
    case CardPart::menu: box = l.menuBox; break;
    case CardPart::more: box = l.moreBox; break;
    case CardPart::reply: box = l.replyBox; break;
    case CardPart::retry:
    case CardPart::none: break;
    }
    return box.isEmpty() ? QRect() : box.translated(rect.topLeft()).toAlignedRect();
}

QString InboxCardDelegate::partText(const InboxRow &row, const MemberProfiles &members, int width,
                                    const QWidget *widget, CardPart part) const {
    const AppFormats formats = AppFormats::of(widget);
    if (part == CardPart::menu) return formats.l10n().threadsMenuTooltip();
    if (part == CardPart::retry) return formats.l10n().commonTryAgain();
    if (row.kind != InboxRow::Kind::card) return {};
    const Layout &l = layoutOf(row, members, width, widget);
    return part == CardPart::more ? l.more : part == CardPart::reply ? l.reply : QString();
}

namespace {
// A card's menu, "N more replies" and "Reply" are buttons inside its row, whose own press opens
// the thread; the footer's press tries loading again.
void registerInboxForReaders() {
    // The cast is unchecked and holds because these functions are registered under this class's
    // name only.
    const auto view = [](const QListView &v) -> const InboxListView & { return static_cast<const InboxListView &>(v); };
    RowButtons buttons;
    buttons.count = [view](const QListView &v, int row) { return int(view(v).buttonsOf(row).size()); };
    buttons.name = [view](const QListView &v, int row, int b) {
        const InboxListView &list = view(v);
        const InboxRow *r = list.listModel()->rowAt(row);
        // The button number is a position in buttonsOf and not a fixed part: a card without
        // further replies has the menu at 0 and the reply at 1. A number past the end becomes no
        // part, which has no text, no rectangle and no press.
        return r ? list.cardDelegate()->partText(*r, list.listModel()->members(), list.visualRect(list.model()->index(row, 0)).width(),
                                                 &v, list.buttonsOf(row).value(b, CardPart::none))
                 : QString();
    };
    buttons.rect = [view](const QListView &v, int row, int b) {
        return view(v).partRectOf(row, view(v).buttonsOf(row).value(b, CardPart::none));
    };
    buttons.opensMenu = [view](const QListView &v, int row, int b) { return view(v).buttonsOf(row).value(b) == CardPart::menu; };
    buttons.press = [view](QListView &v, int row, int b) {
        static_cast<InboxListView &>(v).pressPart(row, view(v).buttonsOf(row).value(b, CardPart::none));
    };
    buttons.rowPressable = [view](const QListView &v, int row) {
        const InboxRow *r = view(v).listModel()->rowAt(row);
        return r && r->kind != InboxRow::Kind::loadingMore;
    };
    buttons.pressRow = [view](QListView &v, int row) {
        const InboxRow *r = view(v).listModel()->rowAt(row);
        // A loading row would ask for a retry here, but partRect is empty for it, so pressPart
        // returns without a signal.
        if (r) static_cast<InboxListView &>(v).pressPart(row, r->kind == InboxRow::Kind::card ? CardPart::open : CardPart::retry);
    };
    buttons.rowName = [view](const QListView &v, int row) {
        const InboxRow *r = view(v).listModel()->rowAt(row);
        if (!r) return QString();
        const AppLocalizations l10n = AppFormats::of(&v).l10n();
        switch (r->kind) {
        case InboxRow::Kind::loadingMore: return l10n.messagesEmbedLoading();
        case InboxRow::Kind::loadMoreFailed: return l10n.threadsInboxLoadMoreFailed();
        case InboxRow::Kind::card: break;
        }
        return v.model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    };
    registerListViewRows("vantery::threads::InboxListView", std::move(buttons));
}
}  // namespace

InboxListView::InboxListView(QWidget *parent)
    : QListView(parent), _model(new InboxListModel(this)), _delegate(new InboxCardDelegate(this)) {
    // A static local runs its initialiser once, so the registration happens with the first list
    // and is not repeated by later ones.
    static const bool readable = [] {
        registerInboxForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    setObjectName(QStringLiteral("threads-inbox-list"));
    setModel(_model);
    setItemDelegate(_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and the cursor and tooltip
    // could not follow the pointer.
    setMouseTracking(true);
    // Heights differ with replies, wrapped text and the inline area, so the view must ask for the
    // size of each row.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    setKitLook(this, "clear-list");
    // Names are part of each card's layout.
    connect(_model, &InboxListModel::membersChanged, _delegate, &InboxCardDelegate::forget);
    // So are the replies' ages ("3m"): laid out again while the list is on screen, so that they
    // do not stay as they were when the cards were first drawn.
    auto *ages = new QTimer(this);
    ages->setInterval(30'000);
    // A hidden list skips the work; showEvent catches up when it appears again.
    connect(ages, &QTimer::timeout, this, [this] {
        if (isVisible()) refreshTimes();
    });
    ages->start();
}

void InboxListView::refreshTimes() {
    _delegate->forget();
    // A repaint is enough, without measuring the rows anew: the age sits in the fixed strip beside
    // the name and has no part in a row's height.
    viewport()->update();
}

void InboxListView::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    // A picture that arrives needs only a repaint, since the avatar's circle is already part of
    // the layout.
    if (pictures) connect(pictures.get(), &PaintedAvatars::arrived, viewport(), qOverload<>(&QWidget::update));
    _delegate->setPictures(std::move(pictures));
}

void InboxListView::showEvent(QShowEvent *event) {
    QListView::showEvent(event);
    refreshTimes();
}

QRect InboxListView::rectOfKey(const QString &key) const {
    const int row = _model->indexOfKey(key);
    return row < 0 ? QRect() : visualRect(_model->index(row));
}

// The place for a widget shown under a card, in viewport coordinates, empty when the row is
// missing or reserves no height.
QRect InboxListView::inlineRectOfKey(const QString &key) const {
    const QRect rect = rectOfKey(key);
    const InboxRow *row = _model->rowAt(_model->indexOfKey(key));
    if (rect.isEmpty() || !row || row->inlineHeight <= 0) return {};
    // QRect's bottom is its last pixel, hence the 1. In a row of 179 with an inline height of 80
    // the area starts at 179 - 6 - 80 = 93, which is 6 pixels below the card.
    return QRect(rect.left() + 12, rect.bottom() + 1 - 6 - row->inlineHeight, rect.width() - 24, row->inlineHeight);
}

std::optional<QPoint> InboxListView::pointOf(const QString &key, CardPart part) const {
    const QRect rect = rectOfKey(key);
    const InboxRow *row = _model->rowAt(_model->indexOfKey(key));
    if (rect.isEmpty() || !row) return std::nullopt;
    // Tries points in steps of 2 pixels from the top left and asks partAt about each, so the
    // answer for the card itself is a point that no button covers. A part that the row lacks is
    // searched for over the whole row and gives none.
    for (int y = rect.top(); y <= rect.bottom(); y += 2) {
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            if (_delegate->partAt(*row, _model->members(), rect, this, QPoint(x, y)) == part) return QPoint(x, y);
        }
    }
    return std::nullopt;
}

void InboxListView::click(const QString &key, CardPart part) {
    const std::optional<QPoint> at = pointOf(key, part);
    const InboxRow *row = _model->rowAt(_model->indexOfKey(key));
    if (!at || !row) return;
    // A handler that marks the thread read rebuilds the rows under it: it gets its own copy.
    const InboxRow copy = *row;
    Q_EMIT partClicked(copy, part, viewport()->mapToGlobal(*at));
}

QList<CardPart> InboxListView::buttonsOf(int row) const {
    QList<CardPart> parts;
    const InboxRow *r = _model->rowAt(row);
    if (!r || r->kind != InboxRow::Kind::card) return parts;
    // This order is the numbering that the reader's functions use, so a part added in front shifts
    // the others.
    for (const CardPart part : {CardPart::menu, CardPart::more, CardPart::reply}) {
        if (part == CardPart::reply && !r->canReply) continue;
        if (!partRectOf(row, part).isEmpty()) parts << part;
    }
    return parts;
}

QRect InboxListView::partRectOf(int row, CardPart part) const {
    const InboxRow *r = _model->rowAt(row);
    return r ? _delegate->partRect(*r, _model->members(), visualRect(_model->index(row)), this, part) : QRect();
}

void InboxListView::pressPart(int row, CardPart part) {
    const InboxRow *r = _model->rowAt(row);
    const QRect rect = partRectOf(row, part);
    if (!r || rect.isEmpty()) return;
    // A copy: what the part runs may rebuild the rows.
    const InboxRow copy = *r;
    // The menu part reports its button's lower left corner, so that a menu can open under it; the
    // other parts report their centre.
    Q_EMIT partClicked(copy, part, viewport()->mapToGlobal(part == CardPart::menu ? rect.bottomLeft() : rect.center()));
}

void InboxListView::keyPressEvent(QKeyEvent *event) {
    const int row = currentIndex().row();
    // Without a current index the row is -1, rowAt gives null and the key goes on to the base
    // class, as does Enter on the loading row.
    if (const InboxRow *r = _model->rowAt(row)) {
        if (isContextMenuKey(*event) && r->kind == InboxRow::Kind::card) {
            // Scrolling comes first because pressPart takes the position from the row's place in
            // the viewport, which the scrolling changes.
            scrollTo(currentIndex());
            pressPart(row, CardPart::menu);
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && r->kind != InboxRow::Kind::loadingMore) {
            pressPart(row, r->kind == InboxRow::Kind::card ? CardPart::open : CardPart::retry);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void InboxListView::paintEvent(QPaintEvent *event) {
    QListView::paintEvent(event);
    // The keyboard's card wears the ring.
    if (currentIndex().isValid()) {
        const QRect r = partRectOf(currentIndex().row(), CardPart::open);
        // The ring lies 2 pixels outside a card, within the margin that the layout leaves around
        // it. Footer rows have no card, so there it is drawn 3 pixels inside the row.
        paintListFocusRing(this, QRectF(r.isEmpty() ? visualRect(currentIndex()).adjusted(3, 3, -3, -3) : r.adjusted(-2, -2, 2, 2)), 10);
    }
}

void InboxListView::mouseReleaseEvent(QMouseEvent *event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const InboxRow *row = _model->rowAt(index.row());
    if (!row) return;
    const CardPart part =
        _delegate->partAt(*row, _model->members(), visualRect(index), this, event->position().toPoint());
    // Covers the margins around a card, its inline area and the loading row: a release there sends
    // nothing.
    if (part == CardPart::none) return;
    // The receiver may replace the rows while the signal runs, which would leave the pointer into
    // the model dangling.
    const InboxRow copy = *row;
    Q_EMIT partClicked(copy, part, event->globalPosition().toPoint());
}

void InboxListView::mouseMoveEvent(QMouseEvent *event) {
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    const InboxRow *row = _model->rowAt(index.row());
    const CardPart part = row ? _delegate->partAt(*row, _model->members(), visualRect(index), this,
                                                  event->position().toPoint())
                              : CardPart::none;
    // Set on each move, so that the hand and the menu's tooltip go away again once the pointer
    // leaves the part.
    viewport()->setCursor(part == CardPart::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const AppFormats scopeFormats = AppFormats::of(this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    viewport()->setToolTip(part == CardPart::menu ? l10n.threadsMenuTooltip() : QString());
}

}  // namespace vantery::threads
