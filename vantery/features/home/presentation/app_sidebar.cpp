/*
 * Builds the 72 px navigation rail, the account pill at its top and the popup menu that the pill
 * opens. Account data comes from ShellAccount: its changed signal makes the avatar, the rail
 * pill's presence dot and the organisation list rebuild, while the menu's name and role labels are
 * read once when it opens. Sections, badges and the selected branch are pushed in through
 * setSections, and a click goes back out through onSelect. The seed colour is handed down from the
 * rail to the pill and buttons by the setSeed calls. The menu reports one result through chosen,
 * and showAccountMenu turns it into navigation or a sign-out.
 */
#include "vantery/features/home/presentation/app_sidebar.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/line_dot_icon.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/window_compositing.h"
#include "vantery/features/home/application/shell_account.h"
#include "vantery/features/home/presentation/org_link_screen.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery {

namespace {

// The plate behind the organisation's mark: the ring colour given, else the surface of the
// theme in force when it paints.
class RingPlate : public QWidget {
public:
    RingPlate(std::optional<QColor> ring, QWidget *parent) : QWidget(parent), _ring(std::move(ring)) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Without a given ring the theme is looked up at every paint, so a theme change shows at
        // the next repaint and nothing has to be stored.
        p.setBrush(_ring.value_or(AppTheme::resolve(this)->color(ColorRole::surface)));
        // Radii of half the width and height make the square plate a circle.
        p.drawRoundedRect(QRectF(rect()), width() / 2.0, height() / 2.0);
    }

private:
    std::optional<QColor> _ring;
};

// Takes the colour by value, so the caller's copy keeps its own alpha; alpha runs from 0 to 1.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// Lays one colour over another and returns the opaque result; the lower colour's own alpha is
// ignored. White at 0.12 over a channel of 0.2 gives 1 * 0.12 + 0.2 * 0.88 = 0.296.
QColor blend(const QColor &over, const QColor &under) {
    const double a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

// A small count badge on a plate.
class CountBadge : public QLabel {
public:
    CountBadge(const QString &text, const QColor &plate, QWidget *parent) : QLabel(text, parent), _plate(plate) {
        setAlignment(Qt::AlignCenter);
        QFont f = font();
        f.setPixelSize(11);
        f.setBold(true);
        setFont(f);
        // The fill and text colours are read once here, so a badge keeps them through a theme
        // change until it is built again.
        const Theme &theme = *AppTheme::resolve(parent);
        _fill = theme.color(ColorRole::error);
        _text = theme.color(ColorRole::onError);
        // Text 6 px wide gives max(18, 16) = 18, and the 4 added below leave 2 px of plate on each
        // side, so the badge is 22 px wide.
        const int w = std::max(18, fontMetrics().horizontalAdvance(text) + 10);
        setFixedSize(w + 4, 20);
    }

    // Recolours the outer plate alone, so the rail can change its seed without building the badge
    // again.
    void setRing(const QColor &plate) {
        _plate = plate;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The plate goes down first and the fill covers it 2 px further in; what stays visible is
        // a ring that parts the badge from what lies below. A transparent plate leaves no ring.
        p.setBrush(_plate);
        const double r = height() / 2.0;
        p.drawRoundedRect(rect(), r, r);
        p.setBrush(_fill);
        p.drawRoundedRect(rect().adjusted(2, 2, -2, -2), r - 2, r - 2);
        p.setPen(_text);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor _plate;
    QColor _fill;
    QColor _text;
};

// A full-width list row: its own layout decides its height; hover and keyboard focus are
// painted, the focus as a ring in the primary colour.
class MenuRow : public QAbstractButton {
public:
    // Draws the row's icon into the box, in the line and accent colours.
    std::function<void(QPainter &, const QRectF &, const QColor &, const QColor &)> leading;
    explicit MenuRow(QWidget *parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        // Asks Qt to repaint when the pointer enters or leaves; paintEvent reads underMouse, and
        // without this the hover tint would not follow the pointer.
        setAttribute(Qt::WA_Hover);
    }
    // A row with a layout takes the larger of the layout's height and the minimum, so a wrapped
    // subtitle can make it grow. A row without one reports width 0 and its minimum height, such as
    // 0 by 44, and relies on the column to stretch it.
    QSize sizeHint() const override {
        const QSize inner = layout() ? layout()->sizeHint() : QSize(0, 0);
        return {inner.width(), std::max(inner.height(), minimumHeight())};
    }

protected:
    // Serves two kinds of row: those that set text and leading are drawn here in full, while those
    // filled with child widgets leave both empty and get just the hover tint and the focus ring
    // behind their children.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const Theme &theme = *AppTheme::resolve(this);
        if (underMouse() || isDown()) {
            QColor hover = theme.color(ColorRole::onSurface);
            hover.setAlphaF(isDown() ? 0.12 : 0.08);
            p.fillRect(rect(), hover);
        }
        int textStart = 16;
        if (leading) {
            // The icon callback sets its own pen and brush; save and restore keep those, and the
            // antialiasing hint, away from the text drawn next.
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            // The box is centred in height and mirrored for right-to-left. In a row 300 by 44 it
            // sits at 16, 12, or at x = 300 - 16 - 20 = 264 when mirrored.
            const QRectF box = QStyle::visualRect(layoutDirection(), rect(), QRect(16, (height() - 20) / 2, 20, 20));
            leading(p, box, theme.color(ColorRole::onSurfaceVariant), QColor::fromRgba(AppTheme::iconAccentOf(this)));
            p.restore();
            // The 16 px margin, the 20 px icon and a 16 px gap add up to 52.
            textStart = 52;
        }
        if (!text().isEmpty()) {
            p.setPen(theme.color(ColorRole::onSurface));
            p.drawText(QStyle::visualRect(layoutDirection(), rect(), rect().adjusted(textStart, 0, -16, 0)),
                       Qt::AlignVCenter | Qt::AlignLeading, text());
        }
        if (focusRingVisible(this)) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(theme.color(ColorRole::primary), 2));
            p.setBrush(Qt::NoBrush);
            // The 2 px pen is centred 2 px inside the row, so the whole stroke stays within it and
            // is not clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
        }
    }
};

QString roleLabel(const AppLocalizations &l10n, OrgRole role) {
    switch (role) {
        case OrgRole::owner:
            return l10n.orgsRole(QStringLiteral("owner"));
        case OrgRole::admin:
            return l10n.orgsRole(QStringLiteral("admin"));
        case OrgRole::guest:
            return l10n.orgsRole(QStringLiteral("guest"));
        case OrgRole::member:
            // Leaves the switch for the return below, so a value outside the listed roles also
            // reads as a member. With no default case, a compiler that checks switches can point
            // out a newly added role.
            break;
    }
    return l10n.orgsRole(QStringLiteral("member"));
}

// Shows the control's tooltip beside it, on the right, or on the left in a right-to-left layout.
// For a 72 px wide item dx is 36 + 6 = 42, which is 6 px past its edge.
void showRailTooltip(QWidget *control) {
    const bool rtl = control->layoutDirection() == Qt::RightToLeft;
    const QPoint centre = control->mapToGlobal(control->rect().center());
    const int dx = control->width() / 2 + 6;
    QToolTip::showText(QPoint(rtl ? centre.x() - dx : centre.x() + dx, centre.y()), control->toolTip(), control);
}

bool isKeyboardReason(Qt::FocusReason reason) {
    // Focus the window or the code gives (Other) is no keyboard step: no ring at start.
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace

// --- SidebarItem ---------------------------------------------------------------------

SidebarItem::SidebarItem(const HomeSection &section, QRgb seed, QWidget *parent)
    : QAbstractButton(parent), _section(section), _seed(seed) {
    setObjectName(QStringLiteral("sidebar-") + section.id);
    setFixedSize(72, 52);
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(false);
    const QString label = section.label(AppFormats::of(parent).l10n());
    setText(label);
    setToolTip(label);
    setAccessibleName(label);
    // This child carries the object name that setSelected swaps. The pill's colour is drawn by
    // paintEvent in the same rectangle of 10, 8, 52, 36, so the two must be changed together.
    _pill = new QWidget(this);
    _pill->setGeometry(10, 8, 52, 36);
    _pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    _pill->setObjectName(QStringLiteral("sidebar-pill"));
    // setBadge deletes the old badge before anything else, so the pointer has to be null before
    // its first call.
    _badge = nullptr;
}

void SidebarItem::setSelected(bool selected) {
    _selected = selected;
    _pill->setObjectName(selected ? QStringLiteral("sidebar-selected-pill") : QStringLiteral("sidebar-pill"));
    // The word for "selected" is looked up just when a localisation scope is found above the item;
    // otherwise, and when not selected, the description is emptied.
    setAccessibleDescription(selected && L10nScope::of(this) ? AppLocalizations::of(this).commonSelected() : QString());
    update();
}

void SidebarItem::setSeed(QRgb seed) {
    if (seed == _seed) return;
    _seed = seed;
    // The cast holds because setBadge is the one place that fills _badge, with a CountBadge. Its
    // ring has to match the rail's background, which follows the seed.
    if (_badge) static_cast<CountBadge *>(_badge)->setRing(QColor::fromRgba(AppTheme::sidebarBackground(_seed)));
    update();
}

// Builds the badge afresh on each call, so the text, width and place always belong to the new
// count. Zero or a negative count just removes it.
void SidebarItem::setBadge(int badge) {
    delete _badge;
    _badge = nullptr;
    if (badge <= 0) return;
    _badge = new CountBadge(countBadgeText(badge), QColor::fromRgba(AppTheme::sidebarBackground(_seed)), this);
    _badge->setObjectName(QStringLiteral("sidebar-badge"));
    // Smaller in the rail: above the pill a wide count ("999+") must not hide the glyph.
    QFont f = _badge->font();
    f.setPixelSize(10);
    _badge->setFont(f);
    // The constructor measured the text in its 11 px font, so the size is worked out again for 10
    // px. Text 6 px wide gives max(16, 14) + 4 = 20.
    _badge->setFixedSize(std::max(16, _badge->fontMetrics().horizontalAdvance(countBadgeText(badge)) + 8) + 4, 18);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The pill spans 10 to 62, and the badge is centred on its trailing edge. A 20 px badge lands
    // at 62 - 10 = 52 and ends exactly at the item's 72.
    const int x = rtl ? 10 - _badge->width() / 2 : 62 - _badge->width() / 2;
    // Keeps a wide badge inside the item: at 40 px it would start at 42 and is moved back to 72 -
    // 40 = 32. This needs a badge no wider than the item, since std::clamp requires its bounds in
    // order.
    _badge->move(std::clamp(x, 0, width() - _badge->width()), 0);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    _badge->show();
}

void SidebarItem::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor pill = Qt::transparent;
    // Selection wins over the pressed state, and pressed over hover, so a selected item looks the
    // same under the pointer.
    if (_selected) {
        pill = QColor::fromRgba(AppTheme::sidebarSelected(_seed));
    } else if (isDown()) {
        pill = withAlpha(Qt::white, 0.16);
    } else if (_hovered) {
        pill = withAlpha(Qt::white, 0.10);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(pill);
    p.drawRoundedRect(QRectF(10, 8, 52, 36), 18, 18);
    // Its own white ring, which stands out from the rail (the shared ring would take the
    // window's colours): asking whether it shows claims the ring.
    const bool ringed = focusRingVisible(this);
    const bool bright = _selected || _hovered || ringed;
    const QColor line = bright ? QColor(Qt::white) : withAlpha(Qt::white, 0.84);
    // On a selected item the accent turns white like the line, so the glyph is one colour there;
    // elsewhere the accent comes from the seed.
    const QColor accent = _selected ? QColor(Qt::white) : QColor::fromRgba(AppTheme::iconAccentOnDark(_seed));
    // The 24 px glyph box shares its centre, 36, 26, with the pill.
    paintLineDot(p, QRectF(24, 14, 24, 24), _section.glyph, line, accent);
    if (ringed) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(Qt::white, 0.75), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

void SidebarItem::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarItem::focusInEvent(QFocusEvent *event) {
    _keyboardFocus = isKeyboardReason(event->reason());
    // The rail shows icons without text, so a keyboard user gets the label at once, as a mouse
    // user gets it by hovering.
    if (_keyboardFocus) showRailTooltip(this);
    update();
    QAbstractButton::focusInEvent(event);
}

void SidebarItem::focusOutEvent(QFocusEvent *event) {
    _keyboardFocus = false;
    // Qt shows one tooltip at a time for the whole application, so this takes down the one
    // focusInEvent put up before the next item shows its own.
    QToolTip::hideText();
    update();
    QAbstractButton::focusOutEvent(event);
}

// --- AccountAvatar -------------------------------------------------------------------

AccountAvatar::AccountAvatar(ShellAccount *account, double radius, std::optional<QColor> ringColor, QWidget *parent)
    : QWidget(parent), _account(account), _radius(radius), _ring(std::move(ringColor)) {
    // The picture lies inside a button, either the pill or the menu's first row, and that button
    // is to get the mouse events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The name and the organisation arrive after the shell is built (sign-in, a switch).
    connect(account, &ShellAccount::changed, this, [this] { refresh(); });
    refresh();
}

QSize AccountAvatar::sizeHint() const { return {int(2 * _radius), int(2 * _radius)}; }

// Drops the whole picture and builds it again from the account's present state, so there is no
// partial update to keep right. It runs once from the constructor and again at every change of the
// account.
void AccountAvatar::refresh() {
    // Direct children are enough: the organisation's avatar is a child of its plate and goes with
    // it.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // An earlier run with an organisation left the widget larger than its hint, so the size goes
    // back to the bare picture first.
    setFixedSize(sizeHint());
    // Null means there is no picture to show, and initials take its place, coloured by the user id
    // when one is known.
    QWidget *me = _account->ownAvatar(_radius, this);
    if (!me) {
        auto *initials = new InitialsAvatar(_account->displayName(), _radius, this);
        if (const QString id = _account->userId(); !id.isEmpty()) initials->setColorKey(id);
        me = initials;
    }
    me->setObjectName(QStringLiteral("account-avatar"));
    me->setGeometry(0, 0, int(2 * _radius), int(2 * _radius));
    // A refresh can come when the parent is already on screen, and then new children do not appear
    // by themselves.
    me->show();
    // A reader meets the picture as the person's, and the badge as the organisation's.
    setAccessibleRole(this, QAccessible::Graphic);
    setAccessibleName(_account->displayName());
    const auto org = _account->currentOrg();
    if (!org) return;
    const double small = _radius / 2;
    // The badge is half the picture's size with a 2 px rim all round. For radius 16, small is 8
    // and the plate is 2 * 8 + 4 = 20.
    const double plate = 2 * small + 4;
    auto *holder = new RingPlate(_ring, this);
    holder->setObjectName(QStringLiteral("account-org-badge"));
    setAccessibleRole(holder, QAccessible::Graphic);
    holder->setAccessibleName(accessibleText(org->name));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Pushes the plate a fifth of the radius past the picture's corner. Left to right with radius
    // 16 that is 3.2, so x = 32 - 20 + 3.2 = 15.2, cut to 15, and the plate ends at 35, the size
    // set at the end.
    const double overlap = _radius / 5;
    const double x = rtl ? -overlap : 2 * _radius - plate + overlap;
    holder->setGeometry(int(x), int(2 * _radius - plate + overlap), int(plate), int(plate));
    auto *orgAvatar = new InitialsAvatar(org->name, small, holder);
    // Keyed by id, as in the switcher list, so an organisation gets its colour from the same key
    // in both places and not from its name.
    orgAvatar->setColorKey(org->orgId);
    orgAvatar->setSquare(true);
    orgAvatar->setGeometry(2, 2, int(2 * small), int(2 * small));
    holder->show();
    // The plate may reach past the avatar's box; let it show.
    setFixedSize(int(2 * _radius + overlap), int(2 * _radius + overlap));
}

// --- AccountPill ---------------------------------------------------------------------

AccountPill::AccountPill(ShellAccount *account, bool onRail, QRgb seed, QWidget *parent)
    : QAbstractButton(parent), _account(account), _onRail(onRail), _seed(seed) {
    setObjectName(onRail ? QStringLiteral("sidebar-header") : QStringLiteral("account-pill"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    const QString label = AppFormats::of(parent).l10n().homeAccountMenuLabel();
    setToolTip(label);
    setAccessibleName(label);
    auto *avatar = new AccountAvatar(account, 16, ringColor(), this);
    // refreshDot and the paint code count on this offset and on the 32 px size; move them
    // together.
    avatar->move(5, 4);
    // The account is held as a plain pointer and read at each click, so it has to outlive the
    // pill.
    connect(this, &QAbstractButton::clicked, this, [this] { showAccountMenu(this, _account); });
    // The presence dot belongs to the rail's pill alone; a pill elsewhere neither listens for
    // changes nor creates one.
    if (_onRail) {
        connect(account, &ShellAccount::changed, this, [this] { refreshDot(); });
        refreshDot();
    }
}

void AccountPill::setSeed(QRgb seed) {
    _seed = seed;
    // The dot received its ring colour when it was made, so a new seed needs a new dot.
    if (_onRail) refreshDot();
    update();
}

// On the rail the pill is translucent white, which would let the avatar show through a ring.
// Mixing it with the rail's background gives the opaque colour that the eye sees there.
QColor AccountPill::ringColor() const {
    return _onRail ? blend(withAlpha(Qt::white, 0.12), QColor::fromRgba(AppTheme::sidebarBackground(_seed)))
                   : pillColor();
}

void AccountPill::refreshDot() {
    const QString text = _account->ownPresenceText();
    delete _dot;
    _dot = _account->ownPresenceDot(14, ringColor(), this);
    // Set before the early return, so the description is cleared when the presence goes away.
    setAccessibleDescription(_dot ? text : QString());
    if (!_dot) return;
    _dot->setObjectName(QStringLiteral("sidebar-status-dot"));
    _dot->setAccessibleName(text);
    _dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // On the avatar's top-end corner (the avatar is 32 px at 5, 4).
    const int x = layoutDirection() == Qt::RightToLeft ? 5 - 3 : 5 + 32 - 14 + 3;
    // Left to right x is 5 + 32 - 14 + 3 = 26, so the dot ends at 40, 3 px past the avatar's edge
    // at 37. Its top at 1 is 3 px above the avatar.
    _dot->move(x, 4 - 3);
    _dot->show();
}

QColor AccountPill::pillColor() const {
    return _onRail ? withAlpha(Qt::white, 0.12) : AppTheme::resolve(this)->color(ColorRole::surfaceContainerHighest);
}

void AccountPill::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pillColor());
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    const QColor fg = _onRail ? QColor(Qt::white) : AppTheme::resolve(this)->color(ColorRole::onSurface);
    p.setPen(QPen(fg, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The arrow is 8 px wide and centred 13 px from the right edge in both layout directions, just
    // as the avatar stays at the left.
    const double cx = width() - 13;
    const double cy = height() / 2.0;
    p.drawPolyline(QPolygonF({QPointF(cx - 4, cy - 2), QPointF(cx, cy + 2), QPointF(cx + 4, cy - 2)}));
    if (focusRingVisible(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(_onRail ? withAlpha(Qt::white, 0.75) : AppTheme::resolve(this)->color(ColorRole::primary), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1, height() / 2.0 - 1);
    }
}

// --- AccountMenu ---------------------------------------------------------------------

namespace {
// A thin rule in the outline-variant colour between the menu's groups, read as a separator (two
// nested plain widgets read as unnamed fillers).
class MenuDivider final : public QWidget {
public:
    explicit MenuDivider(QWidget *parent) : QWidget(parent) {
        // 17 px hold 8 px of space, the 1 px line drawn at y = 8, and 8 px of space again.
        setFixedHeight(17);
        setAccessibleRole(this, QAccessible::Separator);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(QRect(0, 8, width(), 1), AppTheme::resolve(this)->color(ColorRole::outlineVariant));
    }
};

QWidget *menuDivider(QWidget *parent) { return new MenuDivider(parent); }

// A door with an arrow leaving it.
void paintSignOut(QPainter &p, const QRectF &box, const QColor &line, const QColor &) {
    // All points are given on a grid of 20 units, so the sign and its stroke scale with the box;
    // in the menu's 20 px box one unit is one pixel.
    const double u = box.width() / 20.0;
    p.setPen(QPen(line, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF o = box.topLeft();
    QPolygonF door;
    door << o + QPointF(9 * u, 3 * u) << o + QPointF(3 * u, 3 * u) << o + QPointF(3 * u, 17 * u)
         << o + QPointF(9 * u, 17 * u);
    // The door stays open on its right side, where the arrow passes through from 8 to 17.
    p.drawPolyline(door);
    p.drawLine(o + QPointF(8 * u, 10 * u), o + QPointF(17 * u, 10 * u));
    QPolygonF head;
    head << o + QPointF(13.5 * u, 6.5 * u) << o + QPointF(17 * u, 10 * u) << o + QPointF(13.5 * u, 13.5 * u);
    p.drawPolyline(head);
}

// Makes a row without a layout: MenuRow paints the text itself, and the minimum height set here
// becomes the row's height.
MenuRow *menuRow(const QString &key, const QString &text, QWidget *parent) {
    auto *row = new MenuRow(parent);
    row->setText(text);
    row->setAccessibleName(text);
    row->setObjectName(key);
    row->setMinimumHeight(44);
    setAccessibleRole(row, QAccessible::MenuItem);
    return row;
}
}  // namespace

AccountMenu::AccountMenu(ShellAccount *account, QWidget *parent) : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("account-menu"));
    // The menu frees itself once closed, so code that may run later has to hold it through a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppLocalizations l10n = AppFormats::of(parent).l10n();
    setAccessibleName(l10n.homeAccountMenuLabel());
    // A reader hears a menu of entries, as the toolkit's own menus read.
    setAccessibleRole(this, QAccessible::PopupMenu);
    const Theme &theme = *AppTheme::resolve(parent);
    // The card and its shadow are painted here; the window around them stays clear. With
    // no compositor the clear parts show black, so the card then fills the whole window
    // opaquely, square and outlined (a shaped window's edge pixels go unpainted there).
    // The window keeps its alpha channel either way: some servers leave a plain second
    // window unpainted.
    setAttribute(Qt::WA_TranslucentBackground);
    // Has to be settled before the margins below are computed. Zero also tells paintEvent to take
    // its opaque path, and placeAt to add nothing around the card.
    if (!translucentWindowsShown()) _shadow = 0;
    // A popup is a window of its own: it takes the theme itself.
    AppTheme::applyTo(this, AppTheme::resolve(parent));
    setKitLook(this, "clear-window");
    QPalette pal = theme.palette();
    pal.setColor(QPalette::Window, theme.color(ColorRole::surfaceContainer));
    setPalette(pal);
    setFrameShape(QFrame::NoFrame);
    auto *column = new QVBoxLayout(this);
    // The shadow's width lies around the card on all sides, and the card keeps another 8 px above
    // and below its rows.
    column->setContentsMargins(_shadow, _shadow + 8, _shadow, _shadow + 8);
    column->setSpacing(0);

    auto *me = new MenuRow(this);
    me->setObjectName(QStringLiteral("account-menu-me"));
    me->setMinimumHeight(64);
    auto *meRow = new QHBoxLayout(me);
    meRow->setContentsMargins(16, 8, 16, 8);
    meRow->setSpacing(12);
    meRow->addWidget(new AccountAvatar(account, 20, std::nullopt, me));
    auto *names = new QVBoxLayout;
    auto *title = new QLabel(account->displayName(), me);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    names->addWidget(title);
    if (const auto org = account->currentOrg()) {
        const QString role = roleLabel(l10n, org->role);
        auto *subtitle = new QLabel(l10n.homeAccountMenuOrgRole(isolatedName(org->name), role), me);
        subtitle->setWordWrap(true);
        setColorRole(subtitle, RolePart::text, ColorRole::onSurfaceVariant);
        names->addWidget(subtitle);
    }
    meRow->addLayout(names, 1);
    me->setAccessibleName(account->displayName());
    setAccessibleRole(me, QAccessible::MenuItem);
    column->addWidget(me);
    connect(me, &QAbstractButton::clicked, this, [this] { finish(AccountMenuAction::profile); });
    // The account may offer no status section; the menu then goes straight on.
    if (QWidget *status = account->statusSection(this)) column->addWidget(status);

    const auto current = account->currentOrgId();
    const QSet<QString> blocked = account->twoFactorBlockedOrgIds();
    bool others = false;
    for (const OrgMembership &m : account->orgs()) {
        // The switch list is worth a heading just when there is somewhere to switch to: with a
        // single membership that is the current one, neither appears.
        if (m.orgId != current) others = true;
    }
    if (others) {
        column->addWidget(menuDivider(this));
        auto *heading = new QLabel(l10n.homeAccountMenuSwitchTo(), this);
        heading->setObjectName(QStringLiteral("account-menu-switch-to"));
        heading->setContentsMargins(16, 8, 16, 4);
        setKitLook(heading, "caption");
        column->addWidget(heading);
        auto *list = new OrgSwitcherList(account, true, false, this);
        // The callback is copied into the coroutine that waits for the switch, and the menu may be
        // closed and deleted by then. The guard turns null in that case, and a hidden menu is left
        // alone.
        QPointer<AccountMenu> self(this);
        list->onPicked = [self] {
            if (self && self->isVisible()) self->finish(std::nullopt);
        };
        column->addWidget(list);
    }
    column->addWidget(menuDivider(this));
    auto *settings = menuRow(QStringLiteral("account-menu-settings"), l10n.homeAccountMenuSettings(), this);
    settings->leading = [](QPainter &p, const QRectF &box, const QColor &line, const QColor &accent) {
        paintLineDot(p, box, LineDotGlyph::settings, line, accent);
    };
    column->addWidget(settings);
    connect(settings, &QAbstractButton::clicked, this, [this] { finish(AccountMenuAction::settings); });
    auto *signOut = menuRow(QStringLiteral("account-menu-sign-out"), l10n.homeAccountMenuSignOut(), this);
    signOut->leading = &paintSignOut;
    column->addWidget(signOut);
    connect(signOut, &QAbstractButton::clicked, this, [this] { finish(AccountMenuAction::signOut); });
}

void AccountMenu::placeAt(const QRect &anchor, const QRect &screen, bool rightToLeft) {
    // The placement works in coordinates that start at the screen's corner. On a screen whose left
    // edge is 1920, an anchor at 1930 goes in as 10, and the move below adds the 1920 back.
    const AccountMenuPlacement place = accountMenuPlacement(QRectF(anchor.translated(-screen.topLeft())),
                                                            screen.width(), screen.height(), 0, rightToLeft);
    // The width and height limits are the card's; the window is larger by the shadow on both
    // sides.
    setFixedWidth(int(place.width) + 2 * _shadow);
    setMaximumHeight(int(place.maxHeight) + 2 * _shadow);
    // Runs after the width is fixed, because the height of wrapped text depends on it.
    adjustSize();
    // start counts from the leading edge. Right to left, on a screen 1000 wide with start 10 and
    // width 280, the card's left edge is 1000 - 10 - 280 = 710.
    const double x = rightToLeft ? screen.width() - place.start - place.width : place.start;
    // Moves the window back by the shadow, so that the card, not the clear margin, lands on the
    // computed spot.
    move(screen.left() + int(x) - _shadow, screen.top() + int(place.top) - _shadow);
}

void AccountMenu::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(_shadow, _shadow, -_shadow, -_shadow);
    const Theme &theme = *AppTheme::resolve(this);
    if (_shadow == 0) {
        // Opaque: the whole window is the card, outlined so it stands off the window below.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(rect(), theme.color(ColorRole::surfaceContainer));
        p.setPen(QPen(theme.color(ColorRole::outlineVariant), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    // A soft shadow falling a little below the card: rings of fading shadow colour.
    QColor shadow = theme.color(ColorRole::shadow);
    p.setPen(Qt::NoPen);
    // Goes from the widest ring inwards. The alpha is 0 at the outer edge and 0.16 * 0.25 = 0.04
    // halfway; since the rings overlap, the shade also adds up towards the card.
    for (int i = _shadow; i >= 1; --i) {
        shadow.setAlphaF(0.16 * (1.0 - double(i) / _shadow) * (1.0 - double(i) / _shadow));
        p.setBrush(shadow);
        p.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), 12 + i, 12 + i);
    }
    p.setBrush(theme.color(ColorRole::surfaceContainer));
    // Drawn last, to cover the inner parts of the rings.
    p.drawRoundedRect(card, 12, 12);
}


void AccountMenu::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QFrame::keyPressEvent(event);
}

// A popup also goes away when the user clicks outside it; reporting here makes that count as no
// choice. After a real choice finish has already run, and this call does nothing.
void AccountMenu::hideEvent(QHideEvent *event) {
    finish(std::nullopt);
    QFrame::hideEvent(event);
}

void AccountMenu::finish(std::optional<AccountMenuAction> action) {
    if (_finished) return;
    // Set before the signal and the close, because close hides the window and hideEvent calls back
    // into this method. Without it, a choice would be followed by a second, empty result.
    _finished = true;
    Q_EMIT chosen(action);
    close();
}

namespace {
// The caller drops the returned task, so failures are dealt with here: they are logged in any
// case, and shown as a toast if the pill still exists. The guard is taken by value because the
// wait can outlast the pill.
QCoro::Task<void> signOutFrom(QPointer<QWidget> pill, ShellAccount *account) {
    try {
        auto task = account->signOut();
        co_await std::move(task);
    } catch (...) {
        logSafe(QStringLiteral("home: sign-out failed"), std::current_exception());
        if (pill) showErrorToast(pill, std::current_exception());
    }
}
}  // namespace

// Opens the menu for the given control and returns it. The menu deletes itself on closing, so the
// returned pointer is good just until then.
AccountMenu *showAccountMenu(QWidget *pill, ShellAccount *account) {
    auto *menu = new AccountMenu(account, pill);
    const QRect anchor(pill->mapToGlobal(QPoint(0, 0)), pill->size());
    const QScreen *screen = pill->screen();
    // With no screen known for the control, its own window's area serves as the bounds.
    const QRect area = screen ? screen->availableGeometry() : pill->window()->geometry();
    // Sized and moved while still hidden, so the menu does not appear elsewhere first.
    menu->placeAt(anchor, area, pill->layoutDirection() == Qt::RightToLeft);
    QPointer<QWidget> guard(pill);
    // The account is the connection's context object, so the handler cannot run once the account
    // is gone. An empty result means the menu was dismissed, and nothing follows.
    QObject::connect(menu, &AccountMenu::chosen, account, [guard, account](std::optional<AccountMenuAction> action) {
        if (!action) return;
        switch (*action) {
            case AccountMenuAction::profile:
                account->go(QStringLiteral("/settings/profile"));
                break;
            case AccountMenuAction::settings:
                account->go(QStringLiteral("/settings"));
                break;
            case AccountMenuAction::signOut:
                if (guard) signOutFrom(guard, account);
                break;
        }
    });
    menu->show();
    return menu;
}

// --- OrgSwitcherList -----------------------------------------------------------------

OrgUnreadMark::OrgUnreadMark(const QString &orgId, int count, bool hasUnread, bool isCurrent, QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const AppLocalizations l10n = AppFormats::of(parent).l10n();
    // A count wins over the plain unread flag: 3 gives a badge, 0 with unread activity gives a
    // dot, and 0 without gives neither. The check for the current organisation is added
    // independently of these.
    if (count >= 1) {
        auto *badge = new CountBadge(countBadgeText(count, 99), Qt::transparent, this);
        badge->setObjectName(QStringLiteral("org-badge-") + orgId);
        // The reader gets the count itself, not the shortened text of the badge.
        badge->setAccessibleName(l10n.orgsSwitcherBadge(count));
        row->addWidget(badge);
    } else if (hasUnread) {
        auto *dot = new QWidget(this);
        dot->setObjectName(QStringLiteral("org-dot-") + orgId);
        dot->setFixedSize(8, 8);
        setKitLook(dot, "dot");
        dot->setAccessibleName(l10n.orgsSwitcherNewActivity());
        row->addWidget(dot);
    }
    if (isCurrent) {
        auto *check = new QLabel(this);
        check->setObjectName(QStringLiteral("org-current-") + orgId);
        setThemedKitIcon(check, KitGlyph::check, ColorRole::primary, 20);
        row->addWidget(check);
    }
}

OrgSwitcherList::OrgSwitcherList(ShellAccount *account, bool showRoles, bool includeCurrent, QWidget *parent)
    : QWidget(parent), _account(account), _showRoles(showRoles), _includeCurrent(includeCurrent) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    connect(account, &ShellAccount::changed, this, &OrgSwitcherList::rebuild);
    // The first build happens before the owner can set onPicked or locationFor; that works because
    // the rows look both up at the time of the click.
    rebuild();
}

namespace {
// Waits for the switch, then runs the callback if the list still exists. Everything is taken by
// value: a change of the account rebuilds the list and deletes the clicked row, along with the
// values its handler captured.
QCoro::Task<void> pickOrg(QPointer<OrgSwitcherList> list, ShellAccount *account, OrgMembership org,
                          std::optional<QString> location, std::function<void()> picked) {
    auto task = account->switchTo(org.orgId, location);
    co_await std::move(task);
    if (list && picked) picked();
}
}  // namespace

void OrgSwitcherList::rebuild() {
    // Taking an item out of a layout does not delete its widget, so both are deleted here.
    while (QLayoutItem *item = _column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    const auto current = _account->currentOrgId();
    const QSet<QString> blocked = _account->twoFactorBlockedOrgIds();
    for (const OrgMembership &org : _account->orgs()) {
        const bool isBlocked = blocked.contains(org.orgId);
        const bool isCurrent = current == org.orgId;
        // The current organisation is left out unless asked for, but a blocked one is always
        // listed, even when current, so that its way to the two-factor page stays within reach.
        if (!isBlocked && isCurrent && !_includeCurrent) continue;
        auto *row = new MenuRow(this);
        row->setObjectName(QStringLiteral("org-") + org.orgId);
        row->setMinimumHeight(52);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 6, 16, 6);
        line->setSpacing(12);
        auto *avatar = new InitialsAvatar(org.name, 18, row);
        avatar->setColorKey(org.orgId);
        avatar->setSquare(true);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(avatar);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new QLabel(org.name, row));
        QString subtitle;
        // The lock notice takes the role's place, and shows even where roles are turned off.
        if (isBlocked) {
            subtitle = l10n.mfaOrgLocked();
        } else if (_showRoles) {
            subtitle = roleLabel(l10n, org.role);
        }
        if (!subtitle.isEmpty()) {
            auto *sub = new QLabel(subtitle, row);
            setKitLook(sub, "caption");
            texts->addWidget(sub);
        }
        line->addLayout(texts, 1);
        row->setAccessibleName(
            accessibleText(subtitle.isEmpty() ? org.name : isolatedName(org.name) + QStringLiteral(", ") + subtitle));
        if (isBlocked) {
            auto *lock = new QLabel(row);
            lock->setObjectName(QStringLiteral("org-lock-") + org.orgId);
            setThemedKitIcon(lock, KitGlyph::lock, ColorRole::onSurfaceVariant, 18);
            line->addWidget(lock);
        } else {
            const OrgBadge badge = _account->badge(org.orgId);
            line->addWidget(new OrgUnreadMark(org.orgId, badge.count, badge.hasUnread, isCurrent, row));
        }
        // Lets the mouse through every nested label and mark, so that the row as a whole gets the
        // hover and the click. It must follow the last child added, or that one would be missed.
        for (QWidget *child : row->findChildren<QWidget *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        _column->addWidget(row);
        QPointer<OrgSwitcherList> self(this);
        // The organisation and both flags are copies from the time of this build; a change of the
        // account replaces the rows and so brings new ones.
        connect(row, &QAbstractButton::clicked, this, [self, org, isBlocked, isCurrent] {
            if (!self) return;
            ShellAccount *account = self->_account;
            if (isBlocked) {
                // Tells the owner first, so the menu closes before the page changes. The account
                // was fetched beforehand, which leaves the list itself unneeded afterwards.
                if (self->onPicked) self->onPicked();
                account->go(twoFactorLocationFor(org.orgId));
                return;
            }
            if (isCurrent) {
                // Picking the current organisation counts as a pick, but starts no switch.
                if (self->onPicked) self->onPicked();
                return;
            }
            // Without a locationFor hook the switch is made with no location given.
            const auto location = self->locationFor ? self->locationFor(org) : std::nullopt;
            pickOrg(self, account, org, location, self->onPicked);
        });
    }
}

// --- AppSidebar ----------------------------------------------------------------------

AppSidebar::AppSidebar(ShellAccount *account, QRgb seed, QWidget *parent)
    : QWidget(parent), _account(account), _seed(seed) {
    setObjectName(QStringLiteral("app-sidebar"));
    setFixedWidth(72);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgba(AppTheme::sidebarBackground(seed)));
    setPalette(p);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebar-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The inner widget grows to fill the view, so the stretch at the column's end can keep the
    // buttons at the top; it scrolls when the buttons need more height.
    scroll->setWidgetResizable(true);
    // Keeps the scroll area out of the tab order, so Tab goes from button to button.
    scroll->setFocusPolicy(Qt::NoFocus);
    setKitLook(scroll, "clear-scroll");
    // The view and its content stay unfilled, so the rail's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget(scroll);
    inner->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    _pill = new AccountPill(account, true, seed, inner);
    column->addWidget(_pill, 0, Qt::AlignHCenter);
    auto *divider = new QWidget(inner);
    divider->setFixedSize(40, 1);
    setKitLook(divider, "sidebar-divider");
    column->addSpacing(6);
    column->addWidget(divider, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    // A layout of its own for the section buttons lets setSections add them between the divider
    // and the stretch.
    _items = new QVBoxLayout;
    _items->setSpacing(0);
    column->addLayout(_items);
    column->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll);
}

void AppSidebar::setSeed(QRgb seed) {
    if (seed == _seed) return;
    _seed = seed;
    // The palette, the pill and each button hold colours derived from the seed, so all have to be
    // told.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgba(AppTheme::sidebarBackground(seed)));
    setPalette(p);
    _pill->setSeed(seed);
    for (SidebarItem *item : _buttons) item->setSeed(seed);
    update();
}

void AppSidebar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(AppTheme::sidebarBackground(_seed)));
}

void AppSidebar::setSections(const QList<HomeSection> &sections, const BadgeCounts &badges, int selectedBranch) {
    // The same sections keep their buttons, so keyboard focus stays where it is.
    bool same = sections.size() == _buttons.size();
    // Equal sizes are checked first, so the index stays in range, and the loop ends at the first
    // difference. Ids are compared in order: the same sections in another order are built anew.
    for (int i = 0; same && i < sections.size(); ++i) same = _buttons[i]->section().id == sections[i].id;
    if (!same) {
        // Deleting a widget also takes it out of its layout, so _items needs no clearing of its
        // own.
        for (SidebarItem *b : _buttons) delete b;
        _buttons.clear();
        for (const HomeSection &section : sections) {
            auto *item = new SidebarItem(section, _seed, this);
            // Copied out, because the handler outlives the loop's reference to the section.
            const int branch = section.branch;
            connect(item, &QAbstractButton::clicked, this, [this, branch] {
                if (onSelect) onSelect(branch);
            });
            _items->addWidget(item);
            _buttons.append(item);
        }
    }
    // Runs for kept and new buttons alike, so selection and counts are brought up to date on every
    // call. A branch that matches no section leaves nothing selected.
    for (SidebarItem *item : _buttons) {
        item->setSelected(item->section().branch == selectedBranch);
        item->setBadge(badges.of(item->section()));
    }
}

}  // namespace vantery
