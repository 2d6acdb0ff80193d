/*
 * Builds a vertical strip of glass buttons and section items from what the visible screen offers.
 * A StripHoist publishes its StripEntry to the controller of the nearest DuoStripScope while
 * visible, and withdraws it when hidden or destroyed. The controller keeps the entries in order
 * and signals a change in a later turn; DuoStrip then rebuilds its whole column from the last
 * entry, its destinations and the height left over. DuoRouteFrame supplies its own controller,
 * scope and strip where the device has a bar side and no scope lies above.
 */
#include "vantery/features/home/presentation/duo_strip.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/home/domain/shell_rules.h"
#include "vantery/features/home/presentation/device_chrome.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/l10n_scope.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

// The child is reparented to the action and is deleted with it. Without a child the wrapper is
// empty, yet it still carries the icon, label and callback.
StripAction::StripAction(QIcon icon, QString label, OnSelected onSelected, QWidget *child, QWidget *parent)
    : QWidget(parent),
      _icon(std::move(icon)),
      _label(std::move(label)),
      _onSelected(std::move(onSelected)),
      _child(child) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (child) {
        child->setParent(this);
        box->addWidget(child);
    }
    // Focus given to the wrapper lands on the child, which is the widget that reacts to keys.
    setFocusProxy(child);
}

StripAction *StripAction::icon(const QIcon &icon, const QString &key, const QString &tooltip,
                               std::function<void()> onPressed, QWidget *parent) {
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setIcon(icon);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    // An empty callback leaves the button disabled and the action's own callback empty as well.
    button->setEnabled(bool(onPressed));
    if (onPressed) QObject::connect(button, &QToolButton::clicked, button, [onPressed] { onPressed(); });
    OnSelected selected;
    if (onPressed) selected = [onPressed](QWidget *) { onPressed(); };
    return new StripAction(icon, tooltip, std::move(selected), button, parent);
}

StripAction *StripAction::popup(const QString &tooltip, std::function<QList<QAction *>(QWidget *)> items,
                                std::function<void(QVariant)> onChosen, QWidget *parent) {
    const QIcon dots = QIcon::fromTheme(QStringLiteral("view-more-horizontal-symbolic"));
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("page-menu"));
    button->setIcon(dots);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    // Serves two ways in: the action's own button passes itself, and a caller holding the callback
    // passes another widget. The menu opens under whichever widget is given.
    auto open = [items, onChosen](QWidget *context) {
        const QList<QAction *> entries = items(context);
        const std::optional<QVariant> chosen = showMenuAt(context, entries);
        // QMenu::addAction does not take ownership of an existing action, so the entries are
        // deleted here. The chosen data was already copied out, and onChosen runs after the
        // cleanup.
        qDeleteAll(entries);
        if (chosen) onChosen(*chosen);
    };
    QObject::connect(button, &QToolButton::clicked, button, [button, open] { open(button); });
    return new StripAction(dots, tooltip, open, button, parent);
}

DuoStripController::DuoStripController(QObject *parent) : QObject(parent) {}

// The token identifies the publisher. A known token has its entry replaced where it stands, so
// republishing does not bring it to the front: after A, B and A again, B is still current.
void DuoStripController::publish(const void *token, StripEntry entry) {
    if (_disposed) return;
    for (auto &e : _entries) {
        if (e.first == token) {
            e.second = std::move(entry);
            signalChange();
            return;
        }
    }
    _entries.emplace_back(token, std::move(entry));
    signalChange();
}

void DuoStripController::withdraw(const void *token) {
    const auto before = _entries.size();
    std::erase_if(_entries, [token](const auto &e) { return e.first == token; });
    // A token that was never published, or is already withdrawn, causes no signal, so callers may
    // withdraw freely.
    if (_entries.size() != before) signalChange();
}

// The entry published last wins. When it is withdrawn, the one before it becomes current again.
std::optional<StripEntry> DuoStripController::current() const {
    if (_entries.empty()) return std::nullopt;
    return _entries.back().second;
}

void DuoStripController::dispose() {
    // The flag makes later publish calls return early and also stops a notification that is
    // already scheduled from being sent.
    _disposed = true;
    _entries.clear();
    disconnect(this, &DuoStripController::changed, nullptr, nullptr);
}

void DuoStripController::signalChange() {
    // Publishing happens while screens are being built: one notification after the turn.
    if (_disposed || _notifyScheduled) return;
    _notifyScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a slot that publishes again can schedule another
        // notification. The timer is bound to this object and does not fire after its destruction.
        _notifyScheduled = false;
        if (!_disposed) Q_EMIT changed();
    });
}

// --- scope and publisher -------------------------------------------------------------

DuoStripScope::DuoStripScope(DuoStripController *controller, QWidget *owner) : QObject(owner), _controller(controller) {
    setObjectName(QStringLiteral("duo-strip-scope"));
}

// Starts at the widget itself and climbs, so the nearest scope wins. Looking at direct children
// alone keeps out scopes that belong to some other branch.
DuoStripController *DuoStripScope::maybeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *scope = w->findChild<DuoStripScope *>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope->controller();
        }
    }
    return nullptr;
}

StripHoist::StripHoist(StripEntry entry, QWidget *child, QWidget *parent) : QWidget(parent), _entry(std::move(entry)) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (child) box->addWidget(child);
}

StripHoist::~StripHoist() {
    // The token is this object's address, so the entry must not outlast the object.
    if (_controller) _controller->withdraw(this);
}

void StripHoist::setEntry(StripEntry entry) {
    _entry = std::move(entry);
    sync();
}

void StripHoist::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    sync();
}

void StripHoist::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    sync();
}

// Brings the controller in line with where the hoist is and whether it can be seen. Showing,
// hiding and a new entry all pass through here, and running it again with nothing changed keeps
// one entry per hoist.
void StripHoist::sync() {
    DuoStripController *controller = DuoStripScope::maybeOf(this);
    // A hoist moved under another scope first leaves the old controller; otherwise its entry would
    // stay in both strips.
    if (_controller && _controller != controller) _controller->withdraw(this);
    _controller = controller;
    if (!_controller) return;
    if (isVisible()) {
        _controller->publish(this, _entry);
    } else {
        _controller->withdraw(this);
    }
}

// --- the strip -----------------------------------------------------------------------

namespace {
// The strip's glass: fill, rim and a light shadow, round for buttons, a stadium for the
// sections.
class Glass : public QWidget {
public:
    explicit Glass(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Half the shorter side gives both shapes: 48 × 48 gets radius 24 and is a circle, 48 ×
        // 200 also gets 24 and is a stadium.
        const double r = std::min(width(), height()) / 2.0;
        p.setRenderHint(QPainter::Antialiasing);
        const Theme &theme = *AppTheme::resolve(this);
        QColor shadow = theme.color(ColorRole::shadow);
        shadow.setAlphaF(0.10);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        // The shadow's top edge lies one pixel lower than the fill and its bottom edge one pixel
        // lower too, so it shows as a thin line beneath the glass.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, 0), r, r);
        QColor fill = theme.color(ColorRole::surfaceContainerHighest);
        fill.setAlphaF(0.85);
        QColor rim = theme.color(ColorRole::outlineVariant);
        rim.setAlphaF(0.60);
        p.setBrush(fill);
        p.setPen(QPen(rim, 0.75));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r - 1, r - 1);
    }
};

class GlassCircle : public Glass {
public:
    GlassCircle(double size, QWidget *parent) : Glass(parent) { setFixedSize(int(size), int(size)); }
};

QToolButton *circleButton(GlassCircle *circle, const QString &key, const QString &tooltip) {
    auto *button = new QToolButton(circle);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(26, 26));
    // There is no layout inside the circle. The button can take its rectangle at once because
    // GlassCircle fixed its size in its constructor.
    button->setGeometry(circle->rect());
    return button;
}

// One section in the capsule: a pill, the glyph and its badge.
class StripItem : public QAbstractButton {
public:
    StripItem(const DuoStripDestination &d, double height, QWidget *parent) : QAbstractButton(parent), _d(d) {
        setObjectName(QStringLiteral("strip-") + d.id);
        setFixedSize(48, int(height));
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(d.label);
        setAccessibleName(d.label);
        if (d.selected) {
            auto *pill = new QWidget(this);
            pill->setObjectName(QStringLiteral("strip-selected-pill"));
            // Clicks pass through to the item below. The widget marks the same rectangle that
            // paintEvent draws for the pill, so the two must be changed together.
            pill->setAttribute(Qt::WA_TransparentForMouseEvents);
            pill->setGeometry(2, 1, 44, int(height) - 2);
        }
        if (d.badge >= 1) {
            auto *badge = new QLabel(countBadgeText(d.badge), this);
            badge->setObjectName(QStringLiteral("strip-badge"));
            QFont f = badge->font();
            f.setPixelSize(9);
            f.setWeight(QFont::DemiBold);
            badge->setFont(f);
            badge->setAlignment(Qt::AlignCenter);
            setKitLook(badge, "count-badge");
            badge->adjustSize();
            badge->setFixedHeight(14);
            // Places the badge at the glyph's top right. The item's middle is x = 24 and the glyph
            // reaches about 13 to either side, so the badge starts at 31; in an item 52 high its
            // top is 26 - 16 = 10.
            badge->move(24 + 13 - 6, int(height) / 2 - 13 - 3);
        }
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_d.onTap) _d.onTap();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Theme &theme = *AppTheme::resolve(this);
        QColor pill = Qt::transparent;
        // Transparent unless selected, pressed or focused. Selection is tested first, so a
        // selected item keeps its primary tint while pressed.
        if (_d.selected) {
            pill = theme.color(ColorRole::primary);
            pill.setAlphaF(0.08);
        } else if (isDown() || focusRingVisible(this)) {
            pill = theme.color(ColorRole::onSurface);
            pill.setAlphaF(0.10);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(pill);
        const QRectF box(2, 1, 44, height() - 2);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QColor line = theme.color(_d.selected ? ColorRole::primary : ColorRole::onSurface);
        paintLineDot(p, QRectF(24 - 13.5, height() / 2.0 - 13.5, 27, 27), _d.glyph, line,
                     QColor::fromRgba(AppTheme::iconAccentOf(this)));
    }

private:
    DuoStripDestination _d;
};
}  // namespace

DuoStrip::DuoStrip(BarSide side, double width, DuoStripController *controller, QList<DuoStripDestination> destinations,
                   double keyboardInset, QWidget *parent)
    : QWidget(parent),
      _side(side),
      _width(width),
      _controller(controller),
      _destinations(std::move(destinations)),
      _keyboardInset(keyboardInset) {
    setObjectName(QStringLiteral("duo-strip"));
    setFixedWidth(int(width));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppTheme::resolve(parent)->color(ColorRole::surface));
    setPalette(p);
    if (controller) connect(controller, &DuoStripController::changed, this, &DuoStrip::rebuild);
    // Fills the strip at once; the signal connected above covers later changes alone.
    rebuild();
}

void DuoStrip::setDestinations(QList<DuoStripDestination> destinations) {
    _destinations = std::move(destinations);
    rebuild();
}

void DuoStrip::setKeyboardInset(double inset) {
    _keyboardInset = inset;
    rebuild();
}

void DuoStrip::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

// Throws the column away and builds it anew, as the plan depends on the height, the actions, the
// destinations and the keyboard together. No widget of the old column is reused.
void DuoStrip::rebuild() {
    // Later: a button of the column may be the one whose press changed the entry.
    if (_column) {
        // Deletion waits for the event loop, so the old column is hidden now to keep it from
        // showing beside the new one.
        _column->hide();
        _column->deleteLater();
    }
    _column = nullptr;
    const DeviceChromeData chrome = DeviceChrome::of(this);
    const QMarginsF insets;  // the desktop reports no system insets
    const QSizeF screen = window() ? QSizeF(window()->size()) : QSizeF(size());
    const StripKeepOut keep =
        DuoStripLayout::keepOut(chrome.inactive, chrome.occlusions, insets, _side, screen, _width);
    const double top = keep.top;
    // The keyboard inset is taken off the bottom keep-out and the result stops at 0. With a height
    // of 800, a top of 60 and a bottom of 34, no inset leaves 706 available, an inset of 20 leaves
    // 726, and an inset of 300 leaves 740.
    const double bottom = std::max(0.0, keep.bottom - _keyboardInset);
    const double available = std::max(0.0, height() - top - bottom);

    const std::optional<StripEntry> entry = _controller ? _controller->current() : std::nullopt;
    const std::optional<StripBack> back = entry ? entry->back : std::nullopt;
    QList<StripAction *> actions;
    if (entry) {
        for (const auto &a : entry->actions) {
            // Null actions are dropped before counting, so n and the indexes used below refer to
            // this filtered list and not to the entry's own.
            if (a) actions.append(a.data());
        }
    }
    const int n = int(actions.size());
    const int a = int(_destinations.size());
    _plan = _keyboardInset > 0 ? DuoStripLayout::planAboveKeyboard(n, back.has_value(), a, available)
                               : DuoStripLayout::plan(n, back.has_value(), a, available);
    const StripMetrics &m = _plan.metrics;
    // Stays -1 when no destination is selected; if several are, the last one counts.
    int selected = -1;
    for (int i = 0; i < a; ++i) {
        if (_destinations[i].selected) selected = i;
    }
    const StripCapsule capsule = DuoStripLayout::capsuleOf(_plan.destinationsShown, a, selected);

    _column = new QWidget(this);
    _column->setObjectName(QStringLiteral("strip-column"));
    const double centre = DuoStripLayout::centreOf(insets, _side, _width);
    // The column is 48 wide around the centre line: a centre of 36 puts it from x = 12 to 60.
    _column->setGeometry(int(centre - 24), int(top), 48, int(available));
    auto *outer = new QVBoxLayout(_column);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *body = _column;
    QVBoxLayout *column = outer;
    // When the plan asks for scrolling, the groups go into a body inside a scroll area. The code
    // below adds to body and column and needn't know which case holds.
    if (_plan.scroll) {
        auto *scroll = new QScrollArea(_column);
        scroll->setObjectName(QStringLiteral("strip-scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        body = new QWidget;
        scroll->setWidget(body);
        outer->addWidget(scroll);
        column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
    }
    column->setSpacing(0);

    // Buttons: back, the actions that fit, and the more menu with the rest.
    const int buttons = (back ? 1 : 0) + _plan.actionsShown + (_plan.more ? 1 : 0);
    if (buttons > 0) {
        auto *group = new QWidget(body);
        group->setObjectName(QStringLiteral("strip-actions"));
        auto *g = new QVBoxLayout(group);
        g->setContentsMargins(0, int(m.top), 0, 0);
        g->setSpacing(int(m.spacing));
        int index = 0;
        // Numbers the circles in order across all kinds of button. With back, two actions and the
        // more menu, they are strip-button-0 to 3, while the actions' own keys still start at
        // strip-action-0.
        auto slot = [&]() {
            auto *circle = new GlassCircle(m.button, group);
            circle->setObjectName(QStringLiteral("strip-button-%1").arg(index++));
            g->addWidget(circle, 0, Qt::AlignHCenter);
            return circle;
        };
        if (back) {
            auto *button = circleButton(slot(), back->key.isEmpty() ? QStringLiteral("strip-back") : back->key, {});
            // The entry's own tooltip comes first. Without one, the text is close or back by the
            // entry's flag, or empty when no localization scope is above.
            makeBack(button, back->tooltip.value_or(!L10nScope::of(this) ? QString()
                                                    : back->isClose     ? AppLocalizations::of(this).commonClose()
                                                                        : AppLocalizations::of(this).commonBack()));
            button->setIcon(
                themedKitIcon(button, back->isClose ? KitGlyph::close : KitGlyph::back, QPalette::ButtonText, 20));
            button->setIconSize(QSize(20, 20));
            const auto pressed = back->onPressed;
            connect(button, &QToolButton::clicked, button, [pressed] {
                if (pressed) pressed();
            });
        }
        for (int i = 0; i < _plan.actionsShown; ++i) {
            StripAction *action = actions[i];
            auto *button = circleButton(slot(), QStringLiteral("strip-action-%1").arg(i), action->label());
            button->setIcon(action->menuIcon());
            // Without an icon the action shows its label's first letter.
            if (action->menuIcon().isNull()) button->setText(action->label().left(1));
            button->setEnabled(action->isEnabledInMenus());
            // The button can outlive the screen's action, since the strip is rebuilt in a later
            // turn. The guarded pointer makes a press in between do nothing.
            QPointer<StripAction> guard(action);
            connect(button, &QToolButton::clicked, button, [guard, button] {
                if (guard) guard->select(button);
            });
        }
        if (_plan.more) {
            auto *button = circleButton(slot(), QStringLiteral("strip-more"), AppLocalizations::of(this).homeStripShowMenu());
            button->setText(QStringLiteral("\u22ef"));
            auto *menu = new QMenu(button);
            // The actions that did not fit keep their order in the menu: with 5 actions and 3
            // shown, strip-more-0 and strip-more-1 are actions 3 and 4.
            const int overflowActions = n - _plan.actionsShown;
            for (int i = 0; i < overflowActions; ++i) {
                StripAction *action = actions[_plan.actionsShown + i];
                QAction *item = menu->addAction(action->menuIcon(), action->label());
                item->setObjectName(QStringLiteral("strip-more-%1").arg(i));
                item->setEnabled(action->isEnabledInMenus());
                QPointer<StripAction> guard(action);
                connect(item, &QAction::triggered, button, [guard, button] {
                    if (guard) guard->select(button);
                });
            }
            // The separator needs both groups, or the menu would begin or end with a line.
            if (overflowActions > 0 && !capsule.overflow.isEmpty()) menu->addSeparator();
            int badges = 0;
            for (int j : capsule.overflow) {
                const DuoStripDestination &d = _destinations[j];
                // Adds up the badges of the sections that are out of sight, counting a negative
                // one as 0. Hidden badges of 3, 0 and 4 give the more button the description for
                // 7.
                badges += std::max(0, d.badge);
                QAction *item = menu->addAction(d.badge >= 1 ? d.label + QStringLiteral(" (") +
                                                                   countBadgeText(d.badge) + QLatin1Char(')')
                                                             : d.label);
                item->setObjectName(QStringLiteral("strip-more-") + d.id);
                const auto tap = d.onTap;
                connect(item, &QAction::triggered, button, [tap] {
                    if (tap) tap();
                });
            }
            button->setMenu(menu);
            button->setPopupMode(QToolButton::InstantPopup);
            if (badges >= 1) button->setAccessibleDescription(countBadgeText(badges));
        }
        column->addWidget(group);
    }
    // The stretch pushes the sections to the bottom of the strip. A scrolled column has no spare
    // height to share, so a fixed gap separates the two groups there.
    if (!_plan.scroll) column->addStretch(1);
    if (a > 0) {
        if (_plan.scroll && buttons > 0) column->addSpacing(int(m.spacing));
        auto *caps = new Glass(body);
        caps->setObjectName(QStringLiteral("strip-destinations"));
        auto *c = new QVBoxLayout(caps);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(0);
        // The capsule holds indexes into the destinations, so the item gets its own copy of the
        // section and does not depend on the list afterwards.
        for (int i : capsule.capsule) c->addWidget(new StripItem(_destinations[i], m.item, caps));
        column->addWidget(caps);
        column->addSpacing(int(m.bottom));
    }
    _column->show();
}

// --- route frame ---------------------------------------------------------------------

DuoRouteFrame::DuoRouteFrame(QWidget *child, QWidget *parent)
    : QWidget(parent), _child(child), _controller(new DuoStripController(this)) {
    setObjectName(QStringLiteral("duo-route-frame"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    child->setParent(this);
    row->addWidget(child, 1);
    relayout();
}

void DuoRouteFrame::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The bar side and the strips above are known once the frame has its place.
    _barSide.attach(this, [this] { relayout(); });
    relayout();
}

void DuoRouteFrame::relayout() {
    const BarSide side = DeviceChrome::barSideOf(this);
    // The search starts at the parent, as the frame's own scope would otherwise be found and count
    // as one above. Where an outer scope exists, screens inside publish to that strip and the
    // frame adds none.
    const bool own = side != BarSide::none && !DuoStripScope::maybeOf(parentWidget());
    auto *row = static_cast<QHBoxLayout *>(layout());
    if (!own) {
        if (_strip) {
            _strip->hide();
            _strip->deleteLater();
            _strip = nullptr;
            // Deleted at once and not later, so that a lookup from below no longer stops at this
            // scope and goes on to the one above.
            delete findChild<DuoStripScope *>(QString(), Qt::FindDirectChildrenOnly);
        }
        return;
    }
    if (_strip) {
        _strip->hide();
        _strip->deleteLater();
    }
    if (!findChild<DuoStripScope *>(QString(), Qt::FindDirectChildrenOnly)) new DuoStripScope(_controller, this);
    // A new strip replaces the old one even if the side is unchanged. The entries live in the
    // controller, which stays, so the new strip shows the current one straight away. It has no
    // destinations, just the screen's buttons.
    _strip = new DuoStrip(side, DuoStripLayout::widthOf({}, side), _controller, {}, 0, this);
    _strip->setObjectName(QStringLiteral("duo-route-strip"));
    placeStrip(row, _strip, side);
}

// Puts a left strip before everything in the row and any other side after it. A replaced strip
// still waiting for deletion is hidden and takes no room.
void placeStrip(QBoxLayout *row, QWidget *strip, BarSide side) {
    row->setDirection(QBoxLayout::LeftToRight);
    if (side == BarSide::left) {
        row->insertWidget(0, strip);
    } else {
        row->addWidget(strip);
    }
}

// Blocks until the menu closes. No choice gives nullopt, while a chosen entry without data gives
// an optional holding an invalid QVariant, so the two can be told apart. The entries stay the
// caller's to delete.
std::optional<QVariant> showMenuAt(QWidget *context, const QList<QAction *> &entries, std::optional<QVariant> initial) {
    QMenu menu(context);
    menu.setObjectName(QStringLiteral("strip-menu"));
    QAction *active = nullptr;
    for (QAction *a : entries) {
        menu.addAction(a);
        if (initial && a->data() == *initial) active = a;
    }
    const QPoint at = context ? context->mapToGlobal(QPoint(0, context->height())) : QPoint();
    // QMenu places the active action at the given point, so a menu with an initial value opens
    // with that entry there. If several entries carry the value, the last is used.
    QAction *chosen = menu.exec(at, active);
    if (!chosen) return std::nullopt;
    return chosen->data();
}

}  // namespace vantery
