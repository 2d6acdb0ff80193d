/*
 * Draws the pieces that show a thread's state (pills, avatars, a chip, the summary line) and runs
 * its follow and mark-read actions. The painters keep no state: they take a painter, a box and
 * data, and put the painter back as they found it. Each width function measures with the same font
 * and text as its paint function, so the two must change together. For the line under a root,
 * threadSummaryOf builds a model from the message and the member's state, threadSummaryHeight
 * sizes it and paintThreadSummary draws it. The follow button and the menu read the state through
 * myThreadState and change it through setThreadFollow.
 */
#include "vantery/features/threads/presentation/thread_views.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/threads/application/thread_providers.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::threads {

namespace {

// The distance between the left edges of neighbouring avatars, about 14.67. It is less than the
// 22-pixel disc, so each avatar covers about 7.33 pixels of the one before.
constexpr double kAvatarStep = 44.0 / 3.0;

// Starts from the application font and sets the size in pixels, so text keeps its proportion to
// boxes that are also given in pixels.
QFont sized(int pixels, int weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The save and restore keep the pen, brush and font set here from leaking into the row that is
// being painted. The text is centred and not elided, so the box must already be wide enough for
// it.
void paintPill(QPainter &painter, const QRectF &box, double radius, const QColor &fill, const QString &text,
               const QFont &font, const QColor &ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
}

// A speech bubble with lines: the forum and discussion icon.
void paintForum(QPainter &painter, const QRectF &box, const QColor &color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything scales with the shorter side and hangs from the top left corner, so a box that is
    // not square leaves its spare room at the right or bottom.
    const double s = std::min(box.width(), box.height());
    // The stroke has a floor so small icons stay visible: a 12-pixel box would give 1.0 and gets
    // 1.2, while a 24-pixel box gets 2.
    QPen pen(color, std::max(1.2, s / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF b(box.left() + s * 0.1, box.top() + s * 0.12, s * 0.8, s * 0.6);
    QPainterPath path;
    path.addRoundedRect(b, s * 0.12, s * 0.12);
    painter.drawPath(path);
    // The bubble's tail, from its lower edge at 0.72 of the side down to 0.9.
    painter.drawLine(QPointF(b.left() + s * 0.2, b.bottom()), QPointF(b.left() + s * 0.12, box.top() + s * 0.9));
    painter.drawLine(QPointF(b.left() + s * 0.2, b.top() + s * 0.22), QPointF(b.right() - s * 0.2, b.top() + s * 0.22));
    painter.drawLine(QPointF(b.left() + s * 0.2, b.top() + s * 0.4), QPointF(b.right() - s * 0.32, b.top() + s * 0.4));
    painter.restore();
}

}  // namespace

void paintForumIcon(QPainter &painter, const QRectF &box, const QColor &color) { paintForum(painter, box, color); }

// One avatar takes 22 pixels and three take 2 * 14.67 + 22, about 51.3. Zero or a negative count
// gives 0 instead of a width with the step subtracted.
double replierStackWidth(int count) { return count <= 0 ? 0 : (count - 1) * kAvatarStep + 22; }

// Asks for the picture at the painter's own pixel ratio, so it suits the screen being drawn on; a
// painter without a device counts as ratio 1. A missing store or member gives a null pixmap, which
// paintMemberAvatar answers with initials.
QPixmap memberPictureFor(PaintedAvatars *pictures, const MemberProfile *member, double radius, const QPainter &painter) {
    if (!pictures || !member) return {};
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return pictures->memberPicture(member->orgId, member->userId, member->avatarKey, radius, dpr);
}

void paintMemberAvatar(QPainter &painter, QPointF center, double radius, const QString &userId, const QString &name,
                       const QPixmap &picture) {
    if (!picture.isNull()) {
        paintCircularPicture(painter, QRectF(center.x() - radius, center.y() - radius, radius * 2, radius * 2), picture);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(InitialsAvatar::colorFor(userId)));
    painter.drawEllipse(center, radius, radius);
    painter.setPen(Qt::white);
    // Initials are 0.7 of the radius but at least 7 pixels: radius 20 gives 14, radius 8 would
    // give 5 and gets 7.
    painter.setFont(sized(std::max(7, int(radius * 0.7)), QFont::DemiBold));
    painter.drawText(QRectF(center.x() - radius, center.y() - radius, radius * 2, radius * 2), Qt::AlignCenter,
                     initialsOf(name));
    painter.restore();
}

// Paints every id it is given; the limit of three is set in threadSummaryOf. An id without a
// profile keeps its place in the stack and uses `fallbackName` for its initials.
void paintReplierAvatars(QPainter &painter, QPointF at, const QStringList &userIds, const MemberProfiles &members,
                         const Theme &theme, const QString &fallbackName, PaintedAvatars *pictures) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < userIds.size(); ++i) {
        const QPointF center(at.x() + i * kAvatarStep + 11, at.y() + 11);
        painter.setPen(Qt::NoPen);
        // A surface-coloured disc of radius 11 under an avatar of radius 10 leaves a one-pixel
        // ring, which separates overlapping avatars.
        painter.setBrush(theme.color(ColorRole::surface));
        painter.drawEllipse(center, 11.0, 11.0);
        const auto member = members.constFind(userIds.at(i));
        // Points into the hash itself, which holds because `members` is const and outlives the
        // loop.
        const MemberProfile *profile = member != members.constEnd() ? &*member : nullptr;
        paintMemberAvatar(painter, center, 10, userIds.at(i), profile ? profile->displayName : fallbackName,
                          memberPictureFor(pictures, profile, 10, painter));
    }
    painter.restore();
}

// Without a number the marker still takes 20 pixels, room around a dot 8 pixels wide. With one,
// the text gets 8 pixels of padding on each side.
double newMarkerWidth(const AppFormats &formats, qint64 unread) {
    if (unread < 1) return 20;
    return QFontMetricsF(sized(11, QFont::Medium)).horizontalAdvance(formats.l10n().threadsSummaryNew(int(unread))) + 16;
}

void paintNewMarker(QPainter &painter, const QRectF &box, qint64 unread, const AppFormats &formats,
                    const Theme &theme) {
    if (unread < 1) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(ColorRole::primary));
        painter.drawEllipse(QPointF(box.center().x(), box.center().y()), 4.0, 4.0);
        painter.restore();
        return;
    }
    // Keeps the caller's left edge and width but fixes the height at 18, centred in the box, so a
    // taller box does not stretch the pill.
    const QRectF pill(box.left(), box.center().y() - 9, box.width(), 18);
    paintPill(painter, pill, 10, theme.color(ColorRole::primary), formats.l10n().threadsSummaryNew(int(unread)),
              sized(11, QFont::Medium), theme.color(ColorRole::onPrimary));
}

// The text plus 6 pixels on each side. The bold weight must match paintNewBadge, or the text would
// no longer fit its pill.
double newBadgeWidth(const AppFormats &formats, qint64 count) {
    return QFontMetricsF(sized(11, QFont::Bold)).horizontalAdvance(formats.l10n().threadsSummaryNew(int(count))) + 12;
}

void paintNewBadge(QPainter &painter, const QRectF &box, qint64 count, const AppFormats &formats, const Theme &theme) {
    // Only the left edge, width and vertical centre of `box` count; the pill is 16 high with a
    // radius of 8, which makes its ends half circles.
    const QRectF pill(box.left(), box.center().y() - 8, box.width(), 16);
    paintPill(painter, pill, 8, theme.color(ColorRole::primary), formats.l10n().threadsSummaryNew(int(count)),
              sized(11, QFont::Bold), theme.color(ColorRole::onPrimary));
}

QSizeF inThreadChipSize(const AppFormats &formats) {
    const double text = QFontMetricsF(sized(11, QFont::Medium)).horizontalAdvance(formats.l10n().messagesPinInThread());
    // From left to right: 6 margin, 12 icon, 4 gap, the text, 6 margin. paintInThreadChip repeats
    // these numbers, so a change here needs one there.
    return {6 + 12 + 4 + text + 6, 18};
}

void paintInThreadChip(QPainter &painter, QPointF at, const AppFormats &formats, const Theme &theme) {
    const QSizeF size = inThreadChipSize(formats);
    const QRectF box(at, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(ColorRole::secondaryContainer));
    painter.drawRoundedRect(box, 4, 4);
    const QColor ink = theme.color(ColorRole::onSecondaryContainer);
    paintForum(painter, QRectF(box.left() + 6, box.center().y() - 6, 12, 12), ink);
    painter.setPen(ink);
    painter.setFont(sized(11, QFont::Medium));
    // The text starts at 22 (6 + 12 + 4) and its width is the chip's less 28, which is exactly the
    // measured text.
    painter.drawText(QRectF(box.left() + 22, box.top(), size.width() - 28, size.height()), Qt::AlignVCenter,
                     formats.l10n().messagesPinInThread());
    painter.restore();
}

InThreadChip::InThreadChip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pinned-in-thread"));
    setAccessibleName(AppFormats::of(this).l10n().messagesPinInThread());
}

// toSize rounds to the nearest whole pixel, so a chip 88.4 wide would become 88 and lose its edge;
// the extra pixel makes it 89.
QSize InThreadChip::sizeHint() const { return inThreadChipSize(AppFormats::of(this)).toSize() + QSize(1, 0); }

void InThreadChip::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Centres the 18-pixel chip in whatever height the layout gives: a widget 24 high paints it
    // from y = 3.
    paintInThreadChip(painter, QPointF(0, (height() - 18) / 2.0), AppFormats::of(this), *AppTheme::resolve(this));
}

// Stacks a warning glyph, the message and a retry button, held in the middle by a stretch above
// and below. The view only reports the press; what loading again means is up to `retry`.
ThreadsLoadFailedView::ThreadsLoadFailedView(std::function<void()> retry, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("threads-inbox-error"));
    const AppFormats scopeFormats = AppFormats::of(parent ? parent : this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch();
    auto *icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    {
        QPixmap pixmap(40, 40);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintKitGlyph(painter, QRectF(0, 0, 40, 40), KitGlyph::warning,
                      AppTheme::resolve(parent ? parent : this)->color(ColorRole::error));
        icon->setPixmap(pixmap);
    }
    column->addWidget(icon);
    column->addSpacing(12);
    auto *text = new QLabel(l10n.threadsInboxLoadFailed(), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addSpacing(12);
    auto *button = new QPushButton(l10n.commonTryAgain(), this);
    button->setObjectName(QStringLiteral("threads-inbox-retry"));
    button->setProperty("variant", QStringLiteral("tonal"));
    connect(button, &QPushButton::clicked, this, [retry = std::move(retry)] {
        // An empty `retry` is allowed and leaves the button without effect; calling an empty
        // std::function would throw.
        if (retry) retry();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch();
}

// Listens to the conversation's shared states rather than to one thread, so a change in any of its
// threads can run refresh, which then picks out `_rootId`.
ThreadFollowButton::ThreadFollowButton(ProviderContainer &container, QString conversationId, QString rootId,
                                       QWidget *parent)
    : QPushButton(parent),
      _container(container),
      _conversationId(std::move(conversationId)),
      _rootId(std::move(rootId)) {
    setObjectName(QStringLiteral("thread-follow"));
    auto provider = threadStatesProvider(_conversationId);
    _sub = container.listen<std::shared_ptr<sync::ThreadStatesStream>>(
        provider,
        [this](const std::shared_ptr<sync::ThreadStatesStream> &states) {
            // The provider may hand over another stream later. Dropping the old connection first
            // keeps a replaced stream from refreshing the button and keeps connections from piling
            // up.
            disconnect(_statesChanged);
            if (states) _statesChanged = connect(states.get(), &ControllerBase::changed, this, [this] { refresh(); });
            // Runs for a null stream too, so the label does not stay on what the previous stream
            // said.
            refresh();
        },
        true);
    connect(this, &QPushButton::clicked, this, [this] {
        // Asks for the opposite of what the button last showed. `_following` is not touched here;
        // it changes only in refresh, once the state has been read again.
        auto run = setThreadFollow(_container, this, _conversationId, !_following, _rootId);
        Q_UNUSED(run);
    });
}

namespace {
QIcon drawnBell(const QColor &color, bool active) {
    QPixmap pixmap(36, 36);
    // 36 device pixels at ratio 2 give a canvas of 18 by 18 units, the space the coordinates below
    // are written in.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.5);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(active ? QBrush(color) : QBrush(Qt::NoBrush));
    QPainterPath bell;
    bell.moveTo(4, 13);
    bell.lineTo(14, 13);
    bell.cubicTo(12.5, 11.5, 13, 9, 13, 7.5);
    bell.cubicTo(13, 4.8, 11.3, 3, 9, 3);
    bell.cubicTo(6.7, 3, 5, 4.8, 5, 7.5);
    bell.cubicTo(5, 9, 5.5, 11.5, 4, 13);
    painter.drawPath(bell);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(9, 15), 1.4, 1.4);
    // Ends painting before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

// A bell, filled while following, drawn as the button's 18-pixel icon; made once per colour and
// state, as the button draws it again at each change of the thread.
QIcon bellIcon(const QColor &color, bool active) {
    // The key is the family, the 1 or 0 for the filled or empty bell, the colour and the size.
    // Anything new that alters the drawing must enter the key too, or a shared icon of the wrong
    // look could come back.
    return sharedGlyphIcon(GlyphFamily::threads, active ? 1 : 0, color, 18, [&] { return drawnBell(color, active); });
}
}  // namespace

// Reads the state afresh and sets everything the button shows from it, so it can run any number of
// times. No state for the thread counts as not following.
void ThreadFollowButton::refresh() {
    const std::optional<ThreadState> state = myThreadState(_container, _conversationId, _rootId);
    _following = state && state->following;
    const AppFormats scopeFormats = AppFormats::of(this);
    const AppLocalizations &l10n = scopeFormats.l10n();
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor primary = theme->color(ColorRole::primary);
    setText(_following ? l10n.threadsFollowingLabel() : l10n.threadsFollowLabel());
    setToolTip(_following ? l10n.threadsActionUnfollow() : l10n.threadsFollowTooltip());
    setIcon(bellIcon(primary, _following));
    setIconSize(QSize(18, 18));
    setProperty("variant", _following ? QString() : QStringLiteral("text"));
    setKitLook(this, _following ? "follow-on" : "follow-off");
    // Qt does not re-evaluate style sheet rules when a dynamic property such as "variant" changes;
    // unpolishing and polishing again applies the new look.
    style()->unpolish(this);
    style()->polish(this);
}

// Turns a root and the member's state into plain values that can be compared, so a caller can tell
// whether the line looks different. Without a state, the mention, follow and mark-read flags are
// all false.
ThreadSummary threadSummaryOf(const AppFormats &formats, const Message &root, const std::optional<ThreadState> &state,
                              const std::function<std::optional<QString>()> &currentUserId) {
    ThreadSummary s;
    s.rootId = root.id;
    s.conversationId = root.conversationId;
    s.text = formats.l10n().messagesThreadReplies(int(root.replyCount.value_or(0)));
    // A root without a last reply time shows the reply count alone, with no separator.
    if (root.lastReplyAt) {
        s.text += QStringLiteral(" · ") + formats.l10n().threadsSummaryLastReply(formats.ago(*root.lastReplyAt));
    }
    // mid stops at the end of a shorter list, so one or two repliers need no check.
    s.repliers = root.replyUserIds.mid(0, 3);
    s.badge = threadSummaryBadge(root, state, currentUserId);
    s.mentioned = state && state->mentions > 0;
    s.following = state && state->following;
    // The same condition as in threadMenuActions; keep both alike so the flag agrees with the
    // menu's entries.
    s.canMarkRead = state && (state->unread > 0 || state->mentions > 0);
    return s;
}

// Allows for one or two lines of text plus 6 pixels above and below, never under 30. With 16-pixel
// lines, one line gives 28 and becomes 30, two give 44.
int threadSummaryHeight(const ThreadSummary &summary, int width, const QFont &font) {
    QFont semi = font;
    semi.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(semi);
    const int lead = summary.repliers.isEmpty() ? 16 : int(replierStackWidth(int(summary.repliers.size())));
    // The 16 is the 8-pixel margin on both sides and the 6 is the gap after the avatars, as in
    // paintThreadSummary. The 40 and 32 are held back whether or not there is a badge. At width
    // 400 with three repliers, 400 - 16 - 51 - 6 - 40 - 32 leaves 255.
    const int textWidth = std::max(40, width - 16 - lead - 6 - 40 - 32);
    const QRect bound = metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, summary.text);
    return std::max(30, std::min(bound.height(), metrics.lineSpacing() * 2) + 12);
}

// Lays the line out from left to right: avatars or forum icon, text, then badge or dot. The
// badge's width is reserved before the text is placed, so long text cannot push it out of the row.
void paintThreadSummary(QPainter &painter, const QRect &rect, const ThreadSummary &summary,
                        const MemberProfiles &members, const AppFormats &formats, const Theme &theme,
                        PaintedAvatars *pictures) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = theme.color(summary.mentioned ? ColorRole::onTertiaryContainer : ColorRole::primary);
    if (summary.mentioned) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(ColorRole::tertiaryContainer));
        painter.drawRoundedRect(rect, 8, 8);
    }
    double x = rect.left() + 8;
    const double mid = rect.center().y() + 0.5;
    if (summary.repliers.isEmpty()) {
        paintForum(painter, QRectF(x, mid - 8, 16, 16), ink);
        x += 16;
    } else {
        paintReplierAvatars(painter, QPointF(x, mid - 11), summary.repliers, members, theme,
                            formats.l10n().conversationsUnknownMember(), pictures);
        x += replierStackWidth(int(summary.repliers.size()));
    }
    x += 6;
    double badge = 0;
    // Each reservation includes the 8-pixel gap before the mark; for the dot that is 8 plus its
    // 8-pixel diameter. A count takes precedence over a dot.
    if (summary.badge.count) badge = 8 + newBadgeWidth(formats, *summary.badge.count);
    else if (summary.badge.dot) badge = 16;
    QFont semi = sized(13, QFont::DemiBold);
    painter.setFont(semi);
    painter.setPen(ink);
    const QFontMetricsF metrics(semi);
    const double textWidth = std::max(20.0, rect.right() - 8 - badge - x);
    // Elides against the length of two lines, less 8 pixels of slack because wrapping at words
    // rarely fills the first line: a 200-pixel column allows 392.
    const QString line = metrics.elidedText(summary.text, Qt::ElideRight, textWidth * 2 - 8);
    const QRectF textBox(x, rect.top() + 6, textWidth, rect.height() - 12);
    painter.drawText(textBox, Qt::AlignVCenter | Qt::TextWordWrap, line);
    // Short text has its badge right behind it. Text that wraps fills the column, so the badge
    // then stands at the column's end, in the room reserved above.
    const double textEnd = x + std::min(textWidth, metrics.horizontalAdvance(summary.text));
    if (summary.badge.count) {
        paintNewBadge(painter, QRectF(textEnd + 8, mid - 8, newBadgeWidth(formats, *summary.badge.count), 16),
                      *summary.badge.count, formats, theme);
    } else if (summary.badge.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(ColorRole::primary));
        painter.drawEllipse(QPointF(textEnd + 12, mid), 4.0, 4.0);
    }
    painter.restore();
}

// Follow or unfollow comes first in the list. A followed thread with no unread replies but one
// mention gives unfollow and markRead; no state at all gives follow alone.
QList<ThreadMenuAction> threadMenuActions(const std::optional<ThreadState> &state) {
    QList<ThreadMenuAction> actions{state && state->following ? ThreadMenuAction::unfollow : ThreadMenuAction::follow};
    if (state && (state->unread > 0 || state->mentions > 0)) actions.append(ThreadMenuAction::markRead);
    return actions;
}

void runThreadMenuAction(ProviderContainer &container, QWidget *context, const QString &conversationId,
                         const QString &rootId, ThreadMenuAction action) {
    // Must return before the call below, which treats every action other than follow as unfollow.
    if (action == ThreadMenuAction::markRead) {
        auto run = markThreadReadFromMenu(container, context, conversationId, rootId);
        Q_UNUSED(run);
        return;
    }
    auto run = setThreadFollow(container, context, conversationId, action == ThreadMenuAction::follow, rootId);
    Q_UNUSED(run);
}

void openThreadMenu(ProviderContainer &container, QWidget *context, const QString &conversationId,
                    const QString &rootId, QPoint global) {
    const AppFormats scopeFormats = AppFormats::of(context);
    const AppLocalizations &l10n = scopeFormats.l10n();
    auto *menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("thread-menu-") + rootId);
    // Each opening creates a new menu; without this, closed ones would pile up as children of
    // `context`.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The entries reflect the state at the moment the menu opens.
    for (const ThreadMenuAction action : threadMenuActions(myThreadState(container, conversationId, rootId))) {
        QAction *entry = nullptr;
        switch (action) {
            case ThreadMenuAction::follow:
                entry = menu->addAction(l10n.threadsActionFollow());
                entry->setObjectName(QStringLiteral("thread-menu-follow"));
                break;
            case ThreadMenuAction::unfollow:
                entry = menu->addAction(l10n.threadsActionUnfollow());
                entry->setObjectName(QStringLiteral("thread-menu-unfollow"));
                break;
            case ThreadMenuAction::markRead:
                entry = menu->addAction(l10n.threadsActionMarkRead());
                entry->setObjectName(QStringLiteral("thread-menu-mark-read"));
                break;
        }
        // The choice comes after this function has returned, so the ids are captured by value. The
        // container is captured by reference and must outlive the menu. With `context` as
        // receiver, Qt drops the connection when that widget is destroyed.
        QObject::connect(entry, &QAction::triggered, context,
                         [&container, context, conversationId, rootId, action] {
                             runThreadMenuAction(container, context, conversationId, rootId, action);
                         });
    }
    // popup returns at once, unlike exec, which is why the menu lives on the heap and not on the
    // stack.
    menu->popup(global);
}

}  // namespace vantery::threads
