/*
 * Draws the small building blocks of a conversation's header and details: avatars, presence dots,
 * headings, badges, action chips, the title button and the members button. The custom-drawn
 * widgets paint themselves from theme colours, and each sizeHint uses the same font sizes and
 * paddings as its paintEvent, so the two must be changed together. Setters that alter what is
 * shown call updateGeometry for the layout and update for the repaint. The members button listens
 * to providers, and its refresh feeds a MemberAvatarStack, which draws each circle through
 * paintMemberAvatar. Taps arrive as std::function callbacks, and an empty one leaves a badge or
 * chip inert.
 */
#include "vantery/features/channels/presentation/details_blocks.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

namespace {
// Looks the colour up on each call, so a paintEvent that uses it follows the current theme on its
// next repaint.
QColor role(const QWidget *w, ColorRole r) { return AppTheme::of(w)->color(r); }
// Takes the font by value, so the widget's own font is untouched. Measuring and painting must ask
// for the same size and weight, or text is cut off.
QFont sized(QFont f, int px, bool bold = false) {
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}
}  // namespace

// Tries the member's picture first and falls back to initials on a coloured disc. The fallback
// covers a null `pictures`, a missing profile and a picture that comes back null.
void paintMemberAvatar(QPainter &painter, const QRectF &box, const QString &userId,
                       const std::optional<MemberProfile> &profile, PaintedAvatars *pictures) {
    if (pictures && profile) {
        // The device's pixel ratio goes into the request along with the radius, so the picture can
        // suit high-density screens; a painter without a device counts as 1.0.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QPixmap picture =
            pictures->memberPicture(profile->orgId, profile->userId, profile->avatarKey, box.width() / 2, dpr);
        if (!picture.isNull()) {
            paintCircularPicture(painter, box, picture);
            return;
        }
    }
    const QString name = profile ? profile->displayName : QString();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour comes from the user id, not the name, so it stays the same when the profile is
    // missing or the name changes.
    painter.setBrush(QColor::fromRgba(InitialsAvatar::colorFor(userId)));
    painter.drawEllipse(box);
    painter.setPen(Qt::white);
    QFont f = painter.font();
    // Scales the letters with the disc but never below 6 px. A 19 px box gives 19 * 0.42 = 7.98,
    // cut to 7 px.
    f.setPixelSize(std::max(6, int(box.height() * 0.42)));
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(box, Qt::AlignCenter, name.isEmpty() ? QStringLiteral("?") : initialsOf(name));
    painter.restore();
}

// The dot is 32% of the avatar's width, at least 6 px, and sticks out 1 px past the right and
// bottom edges. A 40 px avatar gets a 12.8 px dot, a 16 px one gets 6. `ring` outlines the dot,
// and any status other than online or away is grey.
void paintPresenceDot(QPainter &painter, const QRectF &avatar, PresenceStatus status, const QColor &ring) {
    const double d = std::max(6.0, avatar.width() * 0.32);
    const QRectF dot(avatar.right() - d + 1, avatar.bottom() - d + 1, d, d);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 2));
    const QColor fill = status == PresenceStatus::online ? QColor(0x2e, 0xa0, 0x43)
                        : status == PresenceStatus::away ? QColor(0xd9, 0x93, 0x1c)
                                                         : QColor(0x8a, 0x8a, 0x8a);
    painter.setBrush(fill);
    painter.drawEllipse(dot);
    painter.restore();
}

DetailsHeading::DetailsHeading(const QString &title, QWidget *trailing, QWidget *parent) : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 4);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("details-heading"));
    _title->setAccessibleDescription(QStringLiteral("heading"));
    _title->setFont(sized(font(), 13, true));
    QPalette p = _title->palette();
    p.setColor(QPalette::WindowText, role(parent ? parent : this, ColorRole::primary));
    _title->setPalette(p);
    // The stretch of 1 gives the title all spare width, which pushes `trailing`, when there is
    // one, to the right edge.
    row->addWidget(_title, 1);
    if (trailing) row->addWidget(trailing);
}

DetailsBadge::DetailsBadge(const QString &label, QIcon icon, QWidget *parent)
    : QWidget(parent), _label(label), _icon(std::move(icon)) {
    setAccessibleName(label);
}

void DetailsBadge::setLabel(const QString &label) {
    // An unchanged label returns early and costs no new layout or repaint.
    if (label == _label) return;
    _label = label;
    updateGeometry();
    update();
}

// Makes the badge tappable, or plain again when given an empty function: cursor and keyboard focus
// follow the callback.
void DetailsBadge::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(_onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (_onTap)
        setAccessiblePress(this, [this] {
            // Checked again at press time, because a later setOnTap may have emptied the callback
            // while this handler is still registered.
            if (_onTap) _onTap();
        });
}

void DetailsBadge::mouseReleaseEvent(QMouseEvent *event) {
    // Releasing outside the badge cancels the tap. When the tap is handled, the base class is
    // skipped, since QWidget's handler ignores the event and would let it travel on to the parent.
    if (_onTap && rect().contains(event->position().toPoint())) {
        _onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void DetailsBadge::keyPressEvent(QKeyEvent *event) {
    if (_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        _onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

QSize DetailsBadge::sizeHint() const {
    const QFontMetrics fm(sized(font(), 12));
    // 16 px of padding, plus 18 for a 14 px icon and its 4 px gap. A 50 px label with an icon asks
    // for 84; painting starts the text at 26 and leaves it 84 - 26 - 6 = 52.
    return {fm.horizontalAdvance(_label) + 16 + (_icon.isNull() ? 0 : 18), 24};
}

void DetailsBadge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(role(this, ColorRole::surfaceContainerHigh));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    int x = 8;
    if (!_icon.isNull()) {
        _icon.paint(&p, QRect(x, (height() - 14) / 2, 14, 14));
        x += 18;
    }
    p.setPen(role(this, ColorRole::onSurfaceVariant));
    p.setFont(sized(font(), 12));
    p.drawText(QRect(x, 0, width() - x - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
}

ActionChip::ActionChip(QIcon icon, const QString &label, std::optional<QString> value, std::function<void()> onTap,
                       QWidget *parent)
    : QAbstractButton(parent), _chipIcon(std::move(icon)), _label(label), _value(std::move(value)), _onTap(std::move(onTap)) {
    setAccessibleName(label);
    setFocusPolicy(_onTap ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without a callback the chip lets mouse events through to the widget beneath it.
    if (!_onTap) setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ActionChip::setValue(std::optional<QString> value) {
    _value = std::move(value);
    updateGeometry();
    update();
}

void ActionChip::setLabel(const QString &label) {
    if (label == _label) return;
    _label = label;
    updateGeometry();
    update();
}

// Replaces the text of a value the chip already has. A chip built without a value stays without
// one, and so keeps its shorter height.
void ActionChip::setValueText(const QString &value) {
    if (_value && *_value != value) setValue(value);
}

QSize ActionChip::sizeHint() const {
    const QFontMetrics fm(sized(font(), 12));
    int w = fm.horizontalAdvance(_label);
    if (_value) w = std::max(w, fm.horizontalAdvance(*_value));
    // At least 96 wide and taller when there is a value line. A 60 px label gives 80, raised to
    // 96; a 100 px label gives 120. The value is measured at 12 px though painted at 11, so it
    // fits as well.
    return {std::max(96, w + 20), _value ? 76 : 60};
}

void ActionChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(role(this, underMouse() && _onTap ? ColorRole::surfaceContainerHighest : ColorRole::surfaceContainerHigh));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    _chipIcon.paint(&p, QRect((width() - 22) / 2, 10, 22, 22));
    p.setPen(role(this, ColorRole::onSurface));
    p.setFont(sized(font(), 12));
    p.drawText(QRect(4, 36, width() - 8, 18), Qt::AlignCenter, p.fontMetrics().elidedText(_label, Qt::ElideRight, width() - 8));
    if (_value) {
        p.setPen(role(this, ColorRole::onSurfaceVariant));
        p.setFont(sized(font(), 11));
        p.drawText(QRect(4, 54, width() - 8, 16), Qt::AlignCenter,
                   p.fontMetrics().elidedText(*_value, Qt::ElideRight, width() - 8));
    }
}

void ActionChip::mouseReleaseEvent(QMouseEvent *event) {
    // The base class runs first so that the button leaves its pressed state before the callback
    // runs.
    QAbstractButton::mouseReleaseEvent(event);
    if (_onTap && rect().contains(event->position().toPoint())) _onTap();
}

void ActionChip::keyPressEvent(QKeyEvent *event) {
    // The callback is not connected to clicked, so the base class's own key handling would not
    // reach it; these keys call it directly.
    if (_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        _onTap();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

MemberAvatarStack::MemberAvatarStack(QStringList userIds, Profiles profiles, double size, QWidget *parent)
    : QWidget(parent), _ids(std::move(userIds)), _profiles(std::move(profiles)), _size(size) {
    // Clicks pass through to whatever holds the stack, which lets the members button react to a
    // click on an avatar.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MemberAvatarStack::setMembers(QStringList userIds, Profiles profiles) {
    _ids = std::move(userIds);
    _profiles = std::move(profiles);
    updateGeometry();
    update();
}

QSizeF MemberAvatarStack::stackSize() const {
    if (_ids.isEmpty()) return {0, 0};
    const double d = _size * 2;
    // Each circle after the first adds 70% of a diameter, so neighbours overlap by 30%. Three ids
    // at size 11 give 2 * 22 * 0.7 + 22 = 52.8 wide, which sizeHint rounds up to 53.
    return {(_ids.size() - 1) * d * 0.7 + d, d};
}

QSize MemberAvatarStack::sizeHint() const {
    const QSizeF s = stackSize();
    return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
}

void MemberAvatarStack::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    // Repaints when a picture arrives, so initials can give way to it. This must come before the
    // move below, which empties `pictures`.
    if (pictures) connect(pictures.get(), &PaintedAvatars::arrived, this, qOverload<>(&QWidget::update));
    _pictures = std::move(pictures);
}

void MemberAvatarStack::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = _size * 2;
    for (int i = 0; i < _ids.size(); ++i) {
        const QRectF circle(i * d * 0.7, 0, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(role(this, ColorRole::surface));
        // A disc in the surface colour lies under each avatar, which is inset by 1.5 px; the
        // visible rim separates it from the circle it overlaps.
        p.drawEllipse(circle);
        const auto it = _profiles.constFind(_ids[i]);
        // An id without a profile is still drawn, as "?" on its own colour.
        paintMemberAvatar(p, circle.adjusted(1.5, 1.5, -1.5, -1.5), _ids[i],
                          it == _profiles.constEnd() ? std::nullopt : std::optional<MemberProfile>(*it), _pictures.get());
    }
}

ConversationTitleButton::ConversationTitleButton(const QString &title, std::optional<QString> description,
                                                 const QString &hint, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("conversation-title"));
    setToolTip(hint);
    setAccessibleDescription(hint);
    setCursor(Qt::PointingHandCursor);
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    setTitle(title, std::move(description));
}

void ConversationTitleButton::setTitle(const QString &title, std::optional<QString> description) {
    // Names and topics are others' text: a direction override in them stays in its own run.
    _title = isolateAppText(title, true);
    _description.reset();
    // A description with no visible text counts as none, so the button keeps its one-line height.
    // The accessible name below is built from the raw title, not the isolated one.
    if (description && hasVisibleText(*description)) _description = isolateAppText(*description, true);
    setAccessibleName(accessibleText(title));
    updateGeometry();
    update();
}

QSize ConversationTitleButton::sizeHint() const {
    const QFontMetrics fm(sized(font(), 16, true));
    const bool two = _description && !_description->isEmpty();
    // Only the title sets the width; a longer description is elided. The 28 px cover the 22 that
    // painting keeps free for the arrow, plus 6 to spare.
    return {fm.horizontalAdvance(_title) + 28, two ? 40 : 24};
}

void ConversationTitleButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont title = sized(font(), 16, true);
    title.setUnderline(_hovered);
    p.setFont(title);
    p.setPen(role(this, ColorRole::onSurface));
    const int line = 22;
    const QString shown = p.fontMetrics().elidedText(_title, Qt::ElideRight, width() - 22);
    p.drawText(QRect(0, 0, width() - 22, line), Qt::AlignVCenter | Qt::AlignLeft, shown);
    // The arrow follows the text as shown, after eliding. For a 100 px title x is 104, and the
    // arrow spans 106 to 116, inside the reserved 22 px.
    const int x = p.fontMetrics().horizontalAdvance(shown) + 4;
    QPen pen(role(this, ColorRole::onSurfaceVariant), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(x + 2, 9), QPointF(x + 7, 14), QPointF(x + 12, 9)}));
    if (_description && !_description->isEmpty()) {
        p.setFont(sized(font(), 12));
        p.setPen(role(this, ColorRole::onSurfaceVariant));
        p.drawText(QRect(0, line, width(), height() - line), Qt::AlignTop | Qt::AlignLeft,
                   p.fontMetrics().elidedText(*_description, Qt::ElideRight, width()));
    }
}

void ConversationTitleButton::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ConversationTitleButton::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

ConversationMembersButton::ConversationMembersButton(ProviderContainer &container, const QString &conversationId,
                                                     std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _container(container), _conversationId(conversationId) {
    setObjectName(QStringLiteral("conversation-members-button"));
    setCursor(Qt::PointingHandCursor);
    _stack = new MemberAvatarStack({}, {}, 11, this);
    try {
        _stack->setPictures(container.read(paintedAvatarsProvider));
    } catch (...) {
        // No pictures bound: the initials stay.
    }
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    // Both listeners lead to the same refresh, which reads everything anew, so it doesn't matter
    // which changes first. They capture `this`, so the subscriptions must not outlive the button.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(
        container.listen<std::shared_ptr<ChannelMembersStream>>(conversationMembersProvider(conversationId), changed));
    _subs.push_back(container.listen<conversations::Members>(conversations::conversationMembersProvider, changed));
    // Fills the button from what is already loaded instead of waiting for a change.
    refresh();
}

ConversationMembersButton::~ConversationMembersButton() = default;

void ConversationMembersButton::refresh() {
    const auto members = loadedMembers(_container.read(conversationMembersProvider(_conversationId)));
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    // While the members aren't loaded, or when there are none, the whole button hides; a later
    // refresh shows it again.
    if (!members || members->empty()) {
        _count = 0;
        hide();
        return;
    }
    _count = int(members->size());
    QStringList others;
    for (const ChannelMember &m : *members) {
        // The user is left out of the avatars but not of the count: five members including the
        // user show three avatars and "5". With no signed-in id, nobody is left out.
        if (m.userId != me && others.size() < 3) others << m.userId;
    }
    _stack->setMembers(others, _container.read(conversations::conversationMembersProvider));
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    const QString label = l10n.conversationsDetailsShowMembers(_count);
    setToolTip(label);
    setAccessibleName(label);
    show();
    updateGeometry();
    update();
}

QSize ConversationMembersButton::sizeHint() const {
    const QSize s = _stack->sizeHint();
    const QFontMetrics fm(sized(font(), 13));
    // 8 px on each side and 4 between stack and count. A 53 px stack and a 10 px number ask for 53
    // + 4 + 10 + 16 = 83.
    return {s.width() + 4 + fm.horizontalAdvance(AppFormats::of(this).number(_count)) + 16, 32};
}

void ConversationMembersButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(role(this, ColorRole::surfaceContainerHigh));
        // Qt caps the radius at half the side, so at 32 px high the ends are fully round.
        p.drawRoundedRect(QRectF(rect()), 20, 20);
    }
    const QSize s = _stack->sizeHint();
    // No layout manages the stack, so it is placed here: 8 px in and centred, which puts a 22 px
    // stack at y = 5 in a 32 px button.
    _stack->setGeometry(8, (height() - s.height()) / 2, s.width(), s.height());
    p.setPen(role(this, ColorRole::onSurfaceVariant));
    p.setFont(sized(font(), 13));
    p.drawText(QRect(8 + s.width() + 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
               AppFormats::of(this).number(_count));
}

}  // namespace vantery::channels
