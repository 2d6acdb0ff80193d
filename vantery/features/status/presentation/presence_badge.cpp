/*
 * Works out which dot a member gets and paints it over the bottom corner of an avatar. memberDot()
 * combines presence, call state and status into a look and a label. PresenceBadge listens to the
 * same three providers, and a change in one of them recomputes the whole dot through refresh(),
 * which creates, updates or deletes the PresenceDot child and then places it. The painting is a
 * free function that takes a painter and a centre, so it does not depend on the widget.
 */
#include "vantery/features/status/presentation/presence_badge.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/domain/presence.h"
#include "vantery/features/status/presentation/status_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// Gives a status only for an active member of the organisation; while the member list has no value
// yet, the answer is none. The early return comes before the status entry is watched, so no entry
// is requested for other users.
const ProviderFamily<std::optional<UserStatus>, MemberKey> memberStatusProvider(
    QStringLiteral("memberStatusProvider"), [](Ref &ref, const MemberKey &key) -> std::optional<UserStatus> {
        const AsyncValue<MemberMap> members = ref.watch(orgMembersProvider(key.first))->state();
        if (!members.value || !members.value->contains(key.second) || !members.value->value(key.second).active) {
            return std::nullopt;
        }
        return ref.watch(userStatusProvider(key.second))->state();
    });

// Takes a snapshot with read(), so a caller that must stay current has to listen to the three
// providers itself.
std::optional<MemberDot> memberDot(ProviderContainer &container, const AppLocalizations &texts, const QString &orgId,
                                   const QString &userId) {
    const MemberKey key{orgId, userId};
    const PresenceStatus presence = container.read(memberPresenceProvider(key));
    const bool inCall = container.read(memberInCallProvider(key));
    const std::optional<UserStatus> status = container.read(memberStatusProvider(key));
    const std::optional<DotState> dot = dotLookFor(inCall, presence, status);
    if (!dot) {
        return std::nullopt;
    }
    // With a known status the label describes the dot; without one it falls back to the plain
    // presence text.
    return MemberDot{*dot, status ? dotLabel(texts, *dot) : presenceText(texts, presence, inCall)};
}

// Colours are 0xAARRGGBB. Busy and in-call share one red and are told apart by their glyphs. The
// switch has no default, so compilers can warn when a new look is not handled.
QRgb dotColor(DotLook look) {
    switch (look) {
        case DotLook::active:
            return 0xFF2E7D32;
        case DotLook::away:
            return 0xFFF9A825;
        case DotLook::busy:
        case DotLook::inCall:
            return 0xFFC62828;
        case DotLook::outOfOffice:
            break;
    }
    return 0xFF8E24AA;
}

PresenceDotGeometry PresenceDotGeometry::of(double size) {
    const double inner = size - 4;
    return {size, inner, 0.65 * inner, std::max(inner / 4, 1.5), 0.8 * inner, inner / 3.5};
}

namespace {

// Glyphs drawn in a box of `side` centred on `c`.
void drawMoon(QPainter &p, QPointF c, double side, const QColor &color) {
    // The crescent is a disc minus a smaller disc shifted right and up (y grows downwards). For a
    // side of 10 the radius is 4.2 and the bite has radius 3.57, shifted by 2.31 and -1.89.
    const double r = side * 0.42;
    QPainterPath disc;
    disc.addEllipse(c, r, r);
    QPainterPath bite;
    bite.addEllipse(c + QPointF(r * 0.55, -r * 0.45), r * 0.85, r * 0.85);
    p.fillPath(disc.subtracted(bite), color);
}

// Changes the painter's pen and brush without restoring them; paintPresenceDot() does that. The
// arrow points left in both layout directions.
void drawBackArrow(QPainter &p, QPointF c, double side, const QColor &color) {
    const double h = side / 2;
    QPen pen(color, std::max(1.0, side / 6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(c.x() + h * 0.8, c.y()), QPointF(c.x() - h * 0.8, c.y()));
    p.drawPolyline(QPolygonF{QPointF(c.x() - h * 0.1, c.y() - h * 0.7), QPointF(c.x() - h * 0.8, c.y()),
                             QPointF(c.x() - h * 0.1, c.y() + h * 0.7)});
}

void drawPhone(QPainter &p, QPointF c, double side, const QColor &color) {
    // A handset: two ear pieces joined by a curved grip.
    const double h = side / 2;
    QPen pen(color, std::max(1.0, side / 4.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath grip;
    grip.moveTo(c.x() - h * 0.75, c.y() - h * 0.35);
    // The control point lies to the lower left, so the grip bulges that way between the two ear
    // pieces.
    grip.quadTo(c.x() - h * 0.55, c.y() + h * 0.55, c.x() + h * 0.35, c.y() + h * 0.75);
    p.drawPath(grip);
    // The pen goes off so that the ear pieces are plain discs, not widened by the thick grip
    // stroke.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(c.x() - h * 0.62, c.y() - h * 0.55), h * 0.3, h * 0.3);
    p.drawEllipse(QPointF(c.x() + h * 0.55, c.y() + h * 0.62), h * 0.3, h * 0.3);
}

}  // namespace

PresenceDot::PresenceDot(DotState state, QString label, int size, std::optional<QColor> ring, bool tooltip,
                         QWidget *parent)
    : QWidget(parent), _state(state), _label(std::move(label)), _size(size), _ring(ring), _tooltip(tooltip) {
    setFixedSize(size, size);
    // Passes the member because the parameter has been moved from by now; this call also sets the
    // accessible name and tooltip.
    setDot(state, _label);
}

void PresenceDot::setDot(DotState state, QString label) {
    _state = state;
    _label = std::move(label);
    setAccessibleName(_label);
    setToolTip(_tooltip ? _label : QString());
    update();
}

void paintPresenceDot(QPainter &p, QPointF c, double size, const DotState &state, const QColor &ring) {
    const PresenceDotGeometry g = PresenceDotGeometry::of(size);
    const QColor look = QColor::fromRgba(dotColor(state.look));
    // The moon and the away circle stand on the ring colour, so for them the centre is filled with
    // it and the look's colour goes to the glyph.
    const bool ringFilled = state.dnd || state.look == DotLook::away;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The ring (width 2) around the fill.
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(c, size / 2.0, size / 2.0);
    p.setBrush(ringFilled ? ring : look);
    p.drawEllipse(c, g.inner / 2, g.inner / 2);
    // Do-not-disturb replaces the glyph of every look but keeps its colour: in a call it shows a
    // red moon and no phone. The early return needs its own restore() to balance save().
    if (state.dnd) {
        drawMoon(p, c, g.inner, look);
        p.restore();
        return;
    }
    switch (state.look) {
        case DotLook::active:
            break;
        case DotLook::away: {
            // A stroke is centred on its path, so the radius is reduced by half the stroke. With
            // an inner diameter of 8 and a stroke of 2 the radius is 3, and the outer edge lands
            // at 4.
            const double r = (g.inner - g.awayStroke) / 2;
            p.setPen(QPen(look, g.awayStroke));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r, r);
            break;
        }
        case DotLook::busy:
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(c.x() - g.barWidth / 2, c.y() - g.barHeight / 2, g.barWidth, g.barHeight), 1, 1);
            break;
        case DotLook::outOfOffice:
            drawBackArrow(p, c, g.iconSize, Qt::white);
            break;
        case DotLook::inCall:
            drawPhone(p, c, g.iconSize, Qt::white);
            break;
    }
    p.restore();
}

void PresenceDot::paintEvent(QPaintEvent *) {
    // The theme is resolved at each paint, so a repaint after a theme change uses the new surface
    // colour.
    const QColor ring = _ring.value_or(AppTheme::resolve(this)->color(ColorRole::surface));
    QPainter p(this);
    paintPresenceDot(p, QPointF(_size / 2.0, _size / 2.0), _size, _state, ring);
}

PresenceBadge::PresenceBadge(ProviderContainer &container, QString orgId, QString userId, QWidget *avatar, int dotSize,
                             QWidget *parent)
    : QWidget(parent),
      _container(container),
      _orgId(std::move(orgId)),
      _userId(std::move(userId)),
      _avatar(avatar),
      _dotSize(dotSize) {
    // Reparenting gives the badge ownership of the avatar, which must not be null.
    _avatar->setParent(this);
    _avatar->move(0, 0);
    // A plain widget without a layout has no valid size hint; it then keeps the size it came with,
    // and sizeHint() follows the same rule.
    if (_avatar->sizeHint().isValid()) {
        _avatar->resize(_avatar->sizeHint());
    }
    resize(sizeHint());
    const MemberKey key{_orgId, _userId};
    // The callback holds a bare this, so the subscriptions are kept in the badge and must not
    // outlive it.
    auto again = [this](const auto &) { refresh(); };
    _subscriptions.push_back(_container.listen<PresenceStatus>(memberPresenceProvider(key), again));
    _subscriptions.push_back(_container.listen<bool>(memberInCallProvider(key), again));
    _subscriptions.push_back(_container.listen<std::optional<UserStatus>>(memberStatusProvider(key), again));
    refresh();
}

PresenceBadge::~PresenceBadge() = default;

QSize PresenceBadge::sizeHint() const {
    const QSize a = _avatar->sizeHint().isValid() ? _avatar->sizeHint() : _avatar->size();
    // Leaves room for the pixel by which the dot sticks out: a 40 by 40 avatar needs 41 by 41.
    return a + QSize(1, 1);
}

void PresenceBadge::refresh() {
    const std::optional<MemberDot> dot = memberDot(_container, AppFormats::of(this).l10n(), _orgId, _userId);
    if (!dot) {
        // The pointer is cleared as well, because place() tests it and the next refresh() uses it
        // to decide whether to create a dot.
        delete _dot;
        _dot = nullptr;
        return;
    }
    if (!_dot) {
        _dot = new PresenceDot(dot->state, dot->label, _dotSize, std::nullopt, true, this);
        _dot->setObjectName(QStringLiteral("presence-") + _userId);
        // A child added to a parent that is already visible stays hidden until it is shown.
        _dot->show();
    } else {
        _dot->setDot(dot->state, dot->label);
    }
    place();
}

void PresenceBadge::place() {
    const QSize a = _avatar->size();
    if (_dot) {
        // End and bottom offsets of -1: one pixel outside the avatar.
        const int x = layoutDirection() == Qt::RightToLeft ? 0 : a.width() + 1 - _dotSize;
        _dot->move(x, a.height() + 1 - _dotSize);
        // Keeps the dot above the avatar, which is its sibling.
        _dot->raise();
    }
}

void PresenceBadge::resizeEvent(QResizeEvent *) {
    if (layoutDirection() == Qt::RightToLeft) {
        // Moves the avatar one pixel in, so the dot at x 0 sticks out past its left edge.
        _avatar->move(1, 0);
    }
    place();
}

void PresenceBadge::changeEvent(QEvent *event) {
    // A new language changes the label and a new direction changes the corner; refresh() handles
    // both, since it ends in place() when there is a dot.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

}  // namespace vantery
